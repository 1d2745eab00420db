#pragma once
// The virtual call of the pass-through floor, defined in its own file so that the compiler cannot
// see through it and inline it away.

#include <memory>

#include <boost/intrusive_ptr.hpp>

#include "host/IDataPacket.h"

namespace Ombrix::Bench {

class FloorHop {
public:
    virtual ~FloorHop() = default;
    // Hands the packet in slot over to the caller: the reference moves, no count changes.
    virtual boost::intrusive_ptr<Proc::IDataPacket> HandOver(boost::intrusive_ptr<Proc::IDataPacket>& slot) = 0;
};

std::unique_ptr<FloorHop> MakeFloorHop();

}  // namespace Ombrix::Bench
