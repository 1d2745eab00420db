/*
 * Moves the reference out of the caller's slot, which stays null until the caller puts a packet
 * back.
 */
#include "bench/FloorTarget.h"

#include <utility>

namespace Ombrix::Bench {
namespace {

class MovingHop final : public FloorHop {
public:
    boost::intrusive_ptr<Proc::IDataPacket> HandOver(boost::intrusive_ptr<Proc::IDataPacket>& slot) override
    {
        return std::move(slot);
    }
};

}  // namespace

std::unique_ptr<FloorHop> MakeFloorHop()
{
    return std::make_unique<MovingHop>();
}

}  // namespace Ombrix::Bench
