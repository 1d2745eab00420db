// The frame-size probe on a real packet against the bare decode that it cannot do without.
//   Probe/ImaWav, Probe/Ms    the first GetPacket of a new encoder (made by the plug-in's factory)
//                             on an ADPCM stream whose format states no frame size: the probe;
//   Probe/DecodeOnly[/Ms]     the same packet decoded by libavcodec alone: context, open, send,
//                             drain, free. Probe/DecodeOnly is the IMA WAV packet's.
// Only the measured call is timed (manual time): the encoders are made and destroyed in batches
// outside it. Counter "allocs_per_probe": heap allocations inside the measured call.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <exception>
#include <string>
#include <vector>

#include <boost/intrusive_ptr.hpp>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "bench/AllocCounter.h"
#include "bench/BenchSupport.h"
#include "Proc/Wrappers/FfmpegOwners.h"
#include "host/DataPacket.h"
#include "host/FormatCodec.h"
#include "host/FormatCodecImpl.h"
#include "tests/common/AdpcmPackets.h"

namespace Ombrix::Bench {
namespace {

constexpr int kBlockSize = 2048;
constexpr std::size_t kBatch = 64;

using Clock = std::chrono::steady_clock;

// Heap allocations per probe (or per bare decode), for comparison: FFmpeg's own are most of them.
void ReportAllocations(benchmark::State& state, std::uint64_t allocations)
{
    const auto iterations = static_cast<double>(state.iterations());
    state.counters["allocs_per_probe"] = iterations > 0 ? static_cast<double>(allocations) / iterations : 0.0;
}

// One stereo 48 kHz block made by libavcodec's encoder, and a format for it that states no frame
// size, so that an encoder on it has to probe.
struct ProbeSample {
    Testing::EncodedAdpcm media;
    boost::intrusive_ptr<Proc::DataPacket> packet;
    boost::intrusive_ptr<Conf::IFormatCodec> format;
    int frameSize = 0;  // samples per channel the packet holds
};

bool MakeSample(benchmark::State& state, AVCodecID id, ProbeSample& sample)
{
    try {
        sample.media = Testing::EncodeAdpcm(id, 2, kBlockSize, 1, 48000);
        sample.frameSize = sample.media.samplesPerBlock;
        sample.packet = Testing::MakePacket(sample.media.blocks.front(), 0, sample.frameSize);
        sample.format = Conf::MakeFormatCodec(*sample.media.parameters);
        return true;
    } catch (const std::exception& error) {
        state.SkipWithError(error.what());
        return false;
    }
}

int PublishedFrameSize(const boost::intrusive_ptr<Proc::IStreamRaw>& encoder)
{
    auto audio = boost::dynamic_pointer_cast<const Conf::IFormatCodecAudio>(encoder->GetFormatCodec());
    return audio ? audio->GetFrameSize() : -1;
}

void BenchProbe(benchmark::State& state, AVCodecID id)
{
    std::string error;
    const Proc::StreamFactory factory = EncoderFactory(&error);
    if (!factory) {
        state.SkipWithError(error.c_str());
        return;
    }
    ProbeSample sample;
    if (!MakeSample(state, id, sample))
        return;
    // Every encoder probes the one packet, which the parent hands out again and again.
    const boost::intrusive_ptr<Proc::IStreamRaw> parent = new MemoryParent(sample.format, {sample.packet.get()});
    {
        const boost::intrusive_ptr<Proc::IStreamRaw> encoder = factory(parent);
        encoder->GetPacket();
        if (PublishedFrameSize(encoder) != sample.frameSize) {
            state.SkipWithError("the probe did not publish the packet's frame size");
            return;
        }
    }

    std::vector<boost::intrusive_ptr<Proc::IStreamRaw>> encoders;
    std::size_t next = kBatch;
    std::uint64_t allocations = 0;
    for (auto _ : state) {
        if (next == kBatch) {
            encoders.clear();
            for (std::size_t i = 0; i < kBatch; ++i)
                encoders.push_back(factory(parent));
            next = 0;
        }
        Proc::IStreamRaw* encoder = encoders[next++].get();
        const std::uint64_t before = AllocationCount();
        const auto start = Clock::now();
        boost::intrusive_ptr<Proc::IDataPacket> packet = encoder->GetPacket();
        const auto end = Clock::now();
        allocations += AllocationCount() - before;
        benchmark::DoNotOptimize(packet.get());
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    }
    ReportAllocations(state, allocations);
}

// What FFmpeg alone needs to learn the packet's sample count.
int DecodeOnce(const AVCodecParameters* parameters, const AVPacket* packet)
{
    const Proc::Ffmpeg::CodecContextPtr context = Proc::Ffmpeg::AllocCodecContext(nullptr);
    if (avcodec_parameters_to_context(context.get(), parameters) < 0 ||
        avcodec_open2(context.get(), avcodec_find_decoder(parameters->codec_id), nullptr) < 0 ||
        avcodec_send_packet(context.get(), packet) < 0 || avcodec_send_packet(context.get(), nullptr) < 0)
        return -1;
    const Proc::Ffmpeg::FramePtr frame = Proc::Ffmpeg::AllocFrame();
    int total = 0;
    while (avcodec_receive_frame(context.get(), frame.get()) == 0) {
        total += frame->nb_samples;
        av_frame_unref(frame.get());
    }
    return total;
}

void BenchDecodeOnly(benchmark::State& state, AVCodecID id)
{
    ProbeSample sample;
    if (!MakeSample(state, id, sample))
        return;
    const AVPacket* packet = sample.packet->GetAVPacket();
    if (DecodeOnce(sample.media.parameters.get(), packet) != sample.frameSize) {
        state.SkipWithError("libavcodec did not decode the packet");
        return;
    }
    std::uint64_t allocations = 0;
    for (auto _ : state) {
        const std::uint64_t before = AllocationCount();
        const auto start = Clock::now();
        const int total = DecodeOnce(sample.media.parameters.get(), packet);
        const auto end = Clock::now();
        allocations += AllocationCount() - before;
        benchmark::DoNotOptimize(total);
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    }
    ReportAllocations(state, allocations);
}

BENCHMARK_CAPTURE(BenchProbe, ima, AV_CODEC_ID_ADPCM_IMA_WAV)->Name("Probe/ImaWav")->UseManualTime();
BENCHMARK_CAPTURE(BenchProbe, ms, AV_CODEC_ID_ADPCM_MS)->Name("Probe/Ms")->UseManualTime();
BENCHMARK_CAPTURE(BenchDecodeOnly, ima, AV_CODEC_ID_ADPCM_IMA_WAV)->Name("Probe/DecodeOnly")->UseManualTime();
BENCHMARK_CAPTURE(BenchDecodeOnly, ms, AV_CODEC_ID_ADPCM_MS)->Name("Probe/DecodeOnly/Ms")->UseManualTime();

}  // namespace
}  // namespace Ombrix::Bench
