#pragma once
// EncoderLossless: an encoder that does not re-encode. It sits on a raw stream of compressed
// packets, hands the parent's packets on unchanged (the same objects), and publishes a private
// copy of the parent's format codec as its own output format:
// - interlaced video is published at twice the parent's frame rate (one field per frame);
// - ADPCM IMA WAV / ADPCM MS whose parent format states no frame size learns it from the first
//   packet by one FFmpeg decode, and publishes it in the output format codec (the same object
//   every consumer holds, so they see the frame size appear).
//
// The stream base runs in synchronous mode: every packet is fetched on the caller's thread under
// the base's streamMutex, so the packet fetch and the probe need no lock of their own.
//
// The host makes objects through CreateEncoderLossless (Factory.h); they are destroyed only by the
// Release that drops the last reference. The count starts at 0 and the factory takes the first one.

#include <atomic>
#include <cstdint>
#include <string>

#include <boost/intrusive_ptr.hpp>

#include "Proc/StreamTemplates/StreamBaseImpl.h"
#include "Proc/Wrappers/SafeTypes.h"
#include "host/FormatCodec.h"
#include "host/IEncoder.h"
#include "host/IStream.h"
#include "host/Property.h"
#include "host/RefCount.h"
#include "host/StreamVisitor.h"

namespace Ombrix::Proc::Codec {

class EncoderLossless : public StreamImpl<IStreamRaw, IEncoderLossless> {
public:
    // Builds the encoder on parent in synchronous mode and derives the output format. Throws
    // std::invalid_argument for an empty parent, for a parent without a format codec, and for a
    // video parent whose format codec is no video format codec; Core::MemoryException when the
    // codec parameters cannot be allocated; whatever the parent's format codec calls throw.
    explicit EncoderLossless(const boost::intrusive_ptr<IStreamRaw>& parent);

    // IRefCountable: one count for every interface of the object.
    std::uint32_t AddRef() const override;
    std::uint32_t GetRefCount() const override;
    std::uint32_t Release() const override;

    // IStream: the encoder's own answers; the rest is the stream base's.
    std::string GetFormatAttribute(const std::string& key) const override;
    Core::Property GetProperties() const override;
    // The parent's statistics with this encoder's packet-count entry appended. Takes no lock.
    Core::Property GetStatistic() override;

    // IStreamRaw
    std::string GetRawAttribute(const std::string& key) const override;
    // The output format codec itself, not a copy: the probe's frame size shows in it.
    boost::intrusive_ptr<const Conf::IFormatCodec> GetFormatCodec() const override;

    // IEncoder
    bool GetEncoderFlag() override;
    std::string GetCodecId() override;
    std::string GetOriginCodecId() override;
    boost::intrusive_ptr<IRefCountable> GetOriginEncoderObject() override;

protected:
    // Reached only from Release. Stops background reading before any member goes, because a
    // reading thread would call ReadPacketImpl, which uses them.
    ~EncoderLossless() override;

    // Stream base hooks.
    void AcceptImpl(IStreamVisitor& visitor) override;
    // Called with streamMutex held: the parent's next packet, probed (while the frame size is
    // undetermined) and counted. A packet whose probe throws is dropped and not counted.
    boost::intrusive_ptr<IDataPacket> ReadPacketImpl() override;
    void SeekImpl(std::int64_t position, const boost::intrusive_ptr<IRefCountable>& context) override;
    std::int64_t ControlImpl(std::uint32_t command, std::int64_t argument) override;

private:
    // Learns the ADPCM frame size from packet by one decode, unless it is known already, the
    // codec is no ADPCM IMA WAV / MS, or there is no packet. Gives up silently when no decoder
    // can be opened (the next packet is probed again); throws EncoderException when the decoder
    // refuses the packet or it decodes to no samples.
    void DetermineFrameSize(const boost::intrusive_ptr<IDataPacket>& packet);

    // Appends the stream's entry to an InfoCollector or a FrameTypeCollector, by the visitor's kind
    // (std::bad_cast when its class is not the kind's); throws a plain std::logic_error for any
    // other kind, before anything is appended.
    static void DispatchVisitor(IStreamVisitor& visitor, const std::string& streamName, int frameType);

    RefCountImpl refCount;
    // Describes the parent's format; the probe's decoder is opened from it and frame_size holds
    // the probe's result (0 while undetermined). Written only under the base's streamMutex.
    SafeCodecParameters codecParameters;
    // Non-null packets returned by ReadPacketImpl. Written only by the fetch, which the base
    // serialises; read by GetStatistic without any lock: relaxed atomic.
    std::atomic<std::uint32_t> packetCount{0};
    // The published output format: the private copy of the parent's. Never empty, never replaced.
    boost::intrusive_ptr<Conf::IFormatCodec> formatCodec;
};

}  // namespace Ombrix::Proc::Codec
