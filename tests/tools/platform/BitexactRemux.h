#pragma once
// A plain libavformat stream copy into Matroska with the muxer's bit-exact flag (no random UIDs, no
// library version): the same input gives the same bytes in every process, so that two programs that
// differ only in their av_crc can be compared byte for byte.

#include <string>

namespace Ombrix::Testing {

// Copies every packet of input into a Matroska file at output. Throws std::runtime_error naming
// the step FFmpeg refused.
void RemuxBitexact(const std::string& input, const std::string& output);

}  // namespace Ombrix::Testing
