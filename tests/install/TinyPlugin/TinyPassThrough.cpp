// The smallest encoder plug-in on the stream base: it hands its parent's packets on unchanged and
// names itself in the chain, so that a host run shows it was the one loaded.

#include <string>

#include "Proc/StreamTemplates/StreamBaseImpl.h"
#include "host/FactoryRegistry.h"
#include "host/IEncoder.h"
#include "host/RefCount.h"
#include "host/StreamVisitor.h"

namespace {

using namespace Ombrix;

constexpr int TINY_FRAME_TYPE = 7;

// Packets, attributes, the format codec, seeks and control commands go straight to the parent
// stream. Only the properties, the codec ids, the added statistics entry and the visitor entry
// carry this class's own name.
class TinyPassThrough : public RefCounted<Proc::StreamImpl<Proc::IStreamRaw, Proc::IEncoder>> {
public:
    explicit TinyPassThrough(const boost::intrusive_ptr<Proc::IStreamRaw>& parent) : StreamImpl(parent, false) {}

    std::string GetFormatAttribute(const std::string& key) const override
    {
        return parentStream->GetFormatAttribute(key);
    }
    Core::Property GetProperties() const override { return Core::Property("TinyPassThrough"); }
    Core::Property GetStatistic() override
    {
        Core::Property statistics = parentStream->GetStatistic();
        statistics.Add(Core::Property("TinyPassThrough"));
        return statistics;
    }
    std::string GetRawAttribute(const std::string& key) const override { return parentStream->GetRawAttribute(key); }
    boost::intrusive_ptr<const Conf::IFormatCodec> GetFormatCodec() const override
    {
        return parentStream->GetFormatCodec();
    }

    bool GetEncoderFlag() override { return true; }
    std::string GetCodecId() override { return "TinyPassThrough"; }
    std::string GetOriginCodecId() override { return "TinyPassThrough"; }
    // There is no encoder object behind this stream, so callers get a null pointer.
    boost::intrusive_ptr<IRefCountable> GetOriginEncoderObject() override { return {}; }

protected:
    // Stopping has to happen in this body: once it ends, a virtual call such as ReadPacketImpl no
    // longer reaches this class. The destructor is protected, so outside code cannot delete the
    // object directly or place it on the stack.
    ~TinyPassThrough() override { StopBackgroundReading(); }

    void AcceptImpl(Proc::IStreamVisitor& visitor) override
    {
        Proc::Visitors::AppendStreamEntry(visitor, "TinyPassThrough", TINY_FRAME_TYPE);
    }
    boost::intrusive_ptr<Proc::IDataPacket> ReadPacketImpl() override { return parentStream->GetPacket(); }
    void SeekImpl(std::int64_t position, const boost::intrusive_ptr<IRefCountable>& context) override
    {
        parentStream->Seek(position, context);
    }
    std::int64_t ControlImpl(std::uint32_t command, std::int64_t argument) override
    {
        return parentStream->Control(command, argument);
    }
};

boost::intrusive_ptr<Proc::IStreamRaw> CreateTinyPassThrough(const boost::intrusive_ptr<Proc::IStreamRaw>& parent)
{
    // The new object goes directly into an intrusive_ptr, which takes the reference that keeps it
    // alive.
    return boost::intrusive_ptr<Proc::IStreamRaw>(new TinyPassThrough(parent));
}

}  // namespace

// C linkage and default visibility export the plain name, so it can be looked up in the loaded
// library. A null registry gives false without being used. The registry receives the address of a
// function in this library, so the library must stay loaded while that factory can be called.
extern "C" __attribute__((visibility("default"))) bool Registrator(Ombrix::Proc::IFactoryRegistry* registry)
{
    return registry != nullptr && registry->RegisterFactory(&CreateTinyPassThrough);
}
