// A mov_text stream's setup.

#include "tools/lossless-remux/writing/MovTextSetup.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

extern "C" {
#include <libavcodec/codec_par.h>
#include <libavutil/intreadwrite.h>
}

namespace Ombrix::Tools {

namespace {

// The text sample entry's fixed fields and its font table come first (at least 38 bytes).
constexpr std::size_t kSampleEntry = 38;
// A 'btrt' box: its size, its type, three 32-bit rates.
constexpr std::size_t kBitRateBox = 20;

}  // namespace

std::size_t MovTextSetupSize(const AVCodecParameters& parameters)
{
    std::size_t size = parameters.extradata_size > 0 ? static_cast<std::size_t>(parameters.extradata_size) : 0;
    if (parameters.codec_id != AV_CODEC_ID_MOV_TEXT)
        return size;
    while (size >= kSampleEntry + kBitRateBox) {
        const std::uint8_t* box = parameters.extradata + size - kBitRateBox;
        if (AV_RB32(box) != kBitRateBox || std::memcmp(box + 4, "btrt", 4) != 0)
            break;
        size -= kBitRateBox;
    }
    return size;
}

void TrimMovTextSetup(AVCodecParameters& parameters)
{
    const std::size_t size = MovTextSetupSize(parameters);
    if (size == static_cast<std::size_t>(std::max(parameters.extradata_size, 0)))
        return;
    std::memset(parameters.extradata + size, 0, static_cast<std::size_t>(parameters.extradata_size) - size);
    parameters.extradata_size = static_cast<int>(size);
}

}  // namespace Ombrix::Tools
