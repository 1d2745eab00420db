// The read-ahead source stream.

#include "tools/lossless-remux/reading/ReadAheadSource.h"

#include "host/StreamVisitor.h"
#include "tools/lossless-remux/reading/DemuxSource.h"

namespace Ombrix::Tools {

boost::intrusive_ptr<Proc::IStreamRaw> ReadAheadSource::Make(const boost::intrusive_ptr<Proc::IStreamRaw>& parent)
{
    return boost::intrusive_ptr<Proc::IStreamRaw>(new ReadAheadSource(parent));
}

ReadAheadSource::ReadAheadSource(const boost::intrusive_ptr<Proc::IStreamRaw>& parent) : StreamImpl(parent, true) {}

ReadAheadSource::~ReadAheadSource()
{
    StopBackgroundReading();
}

std::string ReadAheadSource::GetFormatAttribute(const std::string& key) const
{
    return parentStream->GetFormatAttribute(key);
}

Core::Property ReadAheadSource::GetProperties() const
{
    return Core::Property("ReadAheadSource");
}

Core::Property ReadAheadSource::GetStatistic()
{
    Core::Property statistics = parentStream->GetStatistic();
    statistics.Add(Core::Property("ReadAheadSource"));
    return statistics;
}

std::string ReadAheadSource::GetRawAttribute(const std::string& key) const
{
    return parentStream->GetRawAttribute(key);
}

boost::intrusive_ptr<const Conf::IFormatCodec> ReadAheadSource::GetFormatCodec() const
{
    return parentStream->GetFormatCodec();
}

void ReadAheadSource::AcceptImpl(Proc::IStreamVisitor& visitor)
{
    Proc::Visitors::AppendStreamEntry(visitor, "ReadAheadSource", Proc::FRAME_TYPE_SOURCE);
}

boost::intrusive_ptr<Proc::IDataPacket> ReadAheadSource::ReadPacketImpl()
{
    return parentStream->GetPacket();
}

void ReadAheadSource::SeekImpl(std::int64_t position, const boost::intrusive_ptr<IRefCountable>& context)
{
    parentStream->Seek(position, context);
}

std::int64_t ReadAheadSource::ControlImpl(std::uint32_t command, std::int64_t argument)
{
    return parentStream->Control(command, argument);
}

}  // namespace Ombrix::Tools
