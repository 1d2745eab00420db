#pragma once
// The layout of one remux fuzz input: two bytes choosing the tool's options, then the input file.
// Shared by the remux fuzzer (which reads it) and the seed corpus maker (which writes it).
//
//   byte 0      bits 0-2: output container (REMUX_CONTAINERS); bit 3: --read-ahead;
//               bit 4: --start given; other bits unused
//   byte 1      the --start value in eighths of a second
//   bytes 2-    the input file

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Ombrix::Fuzz {

constexpr const char* REMUX_CONTAINERS[8] = {"matroska", "nut", "wav", "mpegts", "mov", "avi", "flv", "caf"};
constexpr std::size_t REMUX_HEADER_SIZE = 2;

struct RemuxInput {
    std::string container;
    bool readAhead = false;
    bool withStart = false;
    double startSeconds = 0;
    const std::uint8_t* file = nullptr;
    std::size_t fileSize = 0;
};

// False when data is too short to hold the header.
inline bool ParseRemuxInput(const std::uint8_t* data, std::size_t size, RemuxInput& input)
{
    if (size < REMUX_HEADER_SIZE)
        return false;
    input.container = REMUX_CONTAINERS[data[0] & 7];
    input.readAhead = (data[0] & 8) != 0;
    input.withStart = (data[0] & 16) != 0;
    input.startSeconds = data[1] / 8.0;
    input.file = data + REMUX_HEADER_SIZE;
    input.fileSize = size - REMUX_HEADER_SIZE;
    return true;
}

// containerIndex into REMUX_CONTAINERS; startEighths < 0: no --start.
inline std::vector<std::uint8_t> MakeRemuxInput(unsigned containerIndex, bool readAhead, int startEighths,
                                                const std::vector<std::uint8_t>& file)
{
    std::vector<std::uint8_t> bytes{
        static_cast<std::uint8_t>((containerIndex & 7) | (readAhead ? 8 : 0) | (startEighths >= 0 ? 16 : 0)),
        static_cast<std::uint8_t>(startEighths >= 0 ? startEighths : 0),
    };
    bytes.insert(bytes.end(), file.begin(), file.end());
    return bytes;
}

}  // namespace Ombrix::Fuzz
