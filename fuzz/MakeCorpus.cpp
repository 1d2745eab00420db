// Writes the fuzzers' seed corpus from media the project makes itself with libavcodec's ADPCM
// encoders (tests/common/AdpcmPackets.h): real packets for the probe, tiny real files for the
// tool's chain. Run by fuzz/make-corpus.sh; the output is small enough to keep in the repository.
//   MakeFuzzCorpus OUTPUT_DIR      writes OUTPUT_DIR/probe/* and OUTPUT_DIR/remux/*

#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/log.h>
}

#include "fuzz/ProbeInput.h"
#include "fuzz/RemuxInput.h"
#include "tests/common/MediaFiles.h"
#include "tests/common/AdpcmPackets.h"

namespace {

using Ombrix::Testing::Bytes;
using Ombrix::Testing::EncodeAdpcm;
using Ombrix::Testing::EncodedAdpcm;
using Ombrix::Testing::JoinBlocks;

void Write(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes)
{
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!file)
        throw std::runtime_error("cannot write " + path.string());
    std::printf("%s (%zu bytes)\n", path.string().c_str(), bytes.size());
}

std::string CodecName(AVCodecID id)
{
    return id == AV_CODEC_ID_ADPCM_MS ? "ms" : "ima";
}

// Probe inputs: the stream's own format with one block, two blocks (the frame size is their sum),
// a cut block, the bytes read as more channels and, for ADPCM MS, without the coefficients the
// container states.
void WriteProbeSeeds(const std::filesystem::path& folder)
{
    std::filesystem::create_directories(folder);
    struct Media {
        AVCodecID id;
        int channels;
        int blockAlign;
    };
    const Media medias[] = {
        {AV_CODEC_ID_ADPCM_IMA_WAV, 1, 256},
        {AV_CODEC_ID_ADPCM_IMA_WAV, 2, 512},
        {AV_CODEC_ID_ADPCM_MS, 1, 256},
        {AV_CODEC_ID_ADPCM_MS, 2, 1024},
    };
    for (const Media& m : medias) {
        const EncodedAdpcm media = EncodeAdpcm(m.id, m.channels, m.blockAlign, 2);
        const AVCodecParameters& p = *media.parameters;
        const std::string stem =
            CodecName(m.id) + "-" + std::to_string(m.channels) + "ch-" + std::to_string(m.blockAlign);
        const std::uint8_t* extradata = p.extradata_size > 0 ? p.extradata : nullptr;
        const auto write = [&](const std::string& name, const Bytes& packet, const std::uint8_t* extra) {
            Write(folder / (stem + "-" + name),
                  Ombrix::Fuzz::MakeProbeInput(m.id, m.channels, p.sample_rate, p.block_align, p.bits_per_coded_sample,
                                               extra, extra ? static_cast<std::size_t>(p.extradata_size) : 0,
                                               packet.data(), packet.size()));
        };
        write("one-block", media.blocks[0], extradata);
        write("two-blocks", JoinBlocks(media, 0, 2), extradata);
        const Bytes& block = media.blocks[1];
        write("cut-block", Bytes(block.begin(), block.begin() + block.size() / 3), extradata);
        if (extradata)
            write("no-extradata", media.blocks[0], nullptr);
        // The encoders make one or two channels only; the same bytes read as more channels reach
        // the decoders' paths for up to eight.
        const Bytes both = JoinBlocks(media, 0, 2);
        Write(folder / (stem + "-as-" + std::to_string(m.channels * 3) + "ch"),
              Ombrix::Fuzz::MakeProbeInput(
                  m.id, m.channels * 3, p.sample_rate, p.block_align * 2, p.bits_per_coded_sample, extradata,
                  extradata ? static_cast<std::size_t>(p.extradata_size) : 0, both.data(), both.size()));
    }
}

std::vector<std::uint8_t> ReadFile(const std::filesystem::path& path)
{
    std::ifstream file(path, std::ios::binary);
    return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// Remux inputs: a tiny file of each kind the tool carries, each with an output container (and
// options) that takes it.
void WriteRemuxSeeds(const std::filesystem::path& folder)
{
    using Ombrix::Testing::AudioTrack;
    using Ombrix::Testing::MediaRecipe;
    using Ombrix::Testing::VideoTrack;
    std::filesystem::create_directories(folder);
    const std::filesystem::path scratch = folder / "media.tmp";
    VideoTrack mpeg4;
    mpeg4.width = 32;
    mpeg4.height = 32;
    VideoTrack interlaced = mpeg4;
    interlaced.codec = AV_CODEC_ID_MPEG2VIDEO;
    interlaced.interlaced = true;

    struct Seed {
        const char* name;
        const char* format;
        double seconds;
        std::optional<VideoTrack> video;
        std::optional<AudioTrack> audio;
        unsigned container;  // index into REMUX_CONTAINERS
        bool readAhead;
        int startEighths;
    };
    const Seed seeds[] = {
        {"ima-stereo-wav-to-mkv", "wav", 0.1, {}, AudioTrack{AV_CODEC_ID_ADPCM_IMA_WAV, 2, 22050, 256}, 0, false, -1},
        {"ima-mono-wav-to-nut-read-ahead",
         "wav",
         0.1,
         {},
         AudioTrack{AV_CODEC_ID_ADPCM_IMA_WAV, 1, 8000, 256},
         1,
         true,
         -1},
        {"ms-mono-wav-to-wav", "wav", 0.1, {}, AudioTrack{AV_CODEC_ID_ADPCM_MS, 1, 22050, 256}, 2, false, -1},
        {"ms-stereo-wav-to-mkv-start", "wav", 0.2, {}, AudioTrack{AV_CODEC_ID_ADPCM_MS, 2, 11025, 512}, 0, false, 1},
        {"pcm-wav-to-caf", "wav", 0.05, {}, AudioTrack{AV_CODEC_ID_PCM_S16LE, 1, 8000, 0}, 7, false, -1},
        {"mpeg4-mp2-nut-to-mkv", "nut", 0.2, mpeg4, AudioTrack{AV_CODEC_ID_MP2, 1, 32000, 0}, 0, false, -1},
        {"mpeg4-mkv-to-mpegts-read-ahead", "matroska", 0.2, mpeg4, {}, 3, true, -1},
        {"interlaced-mpeg2-mkv-to-mkv", "matroska", 0.2, interlaced, {}, 0, false, -1},
    };
    for (const Seed& seed : seeds) {
        MediaRecipe recipe;
        recipe.format = seed.format;
        recipe.seconds = seed.seconds;
        recipe.video = seed.video;
        recipe.audio = seed.audio;
        Ombrix::Testing::WriteMedia(scratch.string(), recipe);
        Write(folder / seed.name,
              Ombrix::Fuzz::MakeRemuxInput(seed.container, seed.readAhead, seed.startEighths, ReadFile(scratch)));
    }
    std::filesystem::remove(scratch);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT_DIR\n", argv[0]);
        return 2;
    }
    av_log_set_level(AV_LOG_ERROR);
    try {
        const std::filesystem::path output(argv[1]);
        WriteProbeSeeds(output / "probe");
        WriteRemuxSeeds(output / "remux");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "MakeFuzzCorpus: %s\n", e.what());
        return 1;
    }
    return 0;
}
