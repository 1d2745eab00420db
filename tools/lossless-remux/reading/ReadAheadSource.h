#pragma once
// --read-ahead: a source stream that fetches its parent's packets on a background thread of the
// stream base (StreamImpl in background mode), so that reading the file overlaps writing the
// output. It hands on the parent's packets unchanged; at most two wait in it (the base's slot and
// the one its reading thread holds).

#include <cstdint>
#include <string>

#include <boost/intrusive_ptr.hpp>

#include "Proc/StreamTemplates/StreamBaseImpl.h"
#include "host/IStream.h"
#include "host/RefCount.h"

namespace Ombrix::Tools {

class ReadAheadSource : public RefCounted<Proc::StreamImpl<Proc::IStreamRaw, Proc::IStreamRaw>> {
public:
    static boost::intrusive_ptr<Proc::IStreamRaw> Make(const boost::intrusive_ptr<Proc::IStreamRaw>& parent);

    std::string GetFormatAttribute(const std::string& key) const override;
    Core::Property GetProperties() const override;
    // The parent's statistics with this stream's entry appended.
    Core::Property GetStatistic() override;
    std::string GetRawAttribute(const std::string& key) const override;
    boost::intrusive_ptr<const Conf::IFormatCodec> GetFormatCodec() const override;

protected:
    explicit ReadAheadSource(const boost::intrusive_ptr<Proc::IStreamRaw>& parent);
    // Stops the reading thread first: it calls ReadPacketImpl, which uses this object.
    ~ReadAheadSource() override;

    void AcceptImpl(Proc::IStreamVisitor& visitor) override;
    // On the reading thread, no lock held: the parent's next packet.
    boost::intrusive_ptr<Proc::IDataPacket> ReadPacketImpl() override;
    void SeekImpl(std::int64_t position, const boost::intrusive_ptr<IRefCountable>& context) override;
    std::int64_t ControlImpl(std::uint32_t command, std::int64_t argument) override;
};

}  // namespace Ombrix::Tools
