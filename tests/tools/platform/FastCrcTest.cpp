// The tool's own av_crc (tools/lossless-remux/platform/FastCrcPosix.cpp) changes no byte: it gives
// libavutil's value for every table, libavformat's calls reach it in the tool, and a Matroska file
// written with it is byte for byte the one written with libavutil's, every CRC-32 element holding.
// This program links the same object as the tool, so its own libavformat calls take it too.

#include <dlfcn.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/crc.h>
}

#include "tests/tools/ToolFixture.h"
#include "tests/tools/platform/BitexactRemux.h"

namespace Ombrix::Testing {
namespace {

using CrcFunction = std::uint32_t (*)(const AVCRC*, std::uint32_t, const std::uint8_t*, std::size_t);

// libavutil's definition: the next one after this program's.
CrcFunction LibavutilCrc()
{
    return reinterpret_cast<CrcFunction>(dlsym(RTLD_NEXT, "av_crc"));
}

std::vector<std::uint8_t> Noise(std::size_t count)
{
    std::vector<std::uint8_t> bytes(count);
    std::uint32_t state = 2463534242u;
    for (std::uint8_t& byte : bytes) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        byte = static_cast<std::uint8_t>(state >> 24);
    }
    return bytes;
}

class FastCrcTable : public ::testing::TestWithParam<AVCRCId> {};

TEST_P(FastCrcTable, GivesLibavutilsValueAtEveryLengthAlignmentAndStart)
{
    const CrcFunction libavutil = LibavutilCrc();
    ASSERT_NE(libavutil, nullptr);
    ASSERT_NE(reinterpret_cast<void*>(libavutil), reinterpret_cast<void*>(&av_crc))
        << "this program's av_crc is libavutil's";
    const AVCRC* table = av_crc_get_table(GetParam());
    ASSERT_NE(table, nullptr);
    const std::vector<std::uint8_t> bytes = Noise((1u << 20) + 64);
    for (const std::size_t length : {0,  1,  2,  3,   4,   5,   7,   8,   15,   16,   17,   31,    32,
                                     63, 64, 65, 127, 128, 129, 255, 256, 1000, 4095, 4096, 65537, (1 << 20) + 3})
        for (std::size_t offset = 0; offset < 8; ++offset)
            for (const std::uint32_t start : {0u, 0xFFFFFFFFu, 0x12345678u})
                ASSERT_EQ(av_crc(table, start, bytes.data() + offset, length),
                          libavutil(table, start, bytes.data() + offset, length))
                    << "length " << length << ", offset " << offset << ", start " << start;
}

const char* TableName(AVCRCId id)
{
    switch (id) {
    case AV_CRC_32_IEEE_LE:
        return "Crc32IeeeLe";
    case AV_CRC_32_IEEE:
        return "Crc32Ieee";
    case AV_CRC_16_ANSI_LE:
        return "Crc16AnsiLe";
    case AV_CRC_16_ANSI:
        return "Crc16Ansi";
    case AV_CRC_16_CCITT:
        return "Crc16Ccitt";
    case AV_CRC_24_IEEE:
        return "Crc24Ieee";
    case AV_CRC_8_ATM:
        return "Crc8Atm";
    case AV_CRC_8_EBU:
        return "Crc8Ebu";
    default:
        return "Other";
    }
}

INSTANTIATE_TEST_SUITE_P(Tables, FastCrcTable,
                         ::testing::Values(AV_CRC_32_IEEE_LE, AV_CRC_32_IEEE, AV_CRC_16_ANSI_LE, AV_CRC_16_ANSI,
                                           AV_CRC_16_CCITT, AV_CRC_24_IEEE, AV_CRC_8_ATM, AV_CRC_8_EBU),
                         [](const ::testing::TestParamInfo<AVCRCId>& info) {
                             return std::string(TableName(info.param));
                         });

TEST(FastCrc, TakesCallersOwnTablesToLibavutil)
{
    AVCRC table[1024] = {};
    ASSERT_EQ(av_crc_init(table, 1, 32, 0xEDB88320u, sizeof table), 0) << "the same polynomial, another table";
    const std::vector<std::uint8_t> bytes = Noise(1000);
    EXPECT_EQ(av_crc(table, 0xFFFFFFFFu, bytes.data(), bytes.size()),
              LibavutilCrc()(table, 0xFFFFFFFFu, bytes.data(), bytes.size()));
}

// Matroska's CRC-32, computed here on its own: reflected 0xEDB88320, inverted on the way in and out.
std::uint32_t Crc32(const std::uint8_t* data, std::size_t size)
{
    static const std::array<std::uint32_t, 256> table = [] {
        std::array<std::uint32_t, 256> made{};
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t value = i;
            for (int bit = 0; bit < 8; ++bit)
                value = (value >> 1) ^ (0xEDB88320u & (0u - (value & 1u)));
            made[i] = value;
        }
        return made;
    }();
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < size; ++i)
        crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

std::vector<std::uint8_t> ReadBytes(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// One EBML variable-length number at at: its value (the length marker kept for an ID, taken off for
// a size) and its width; width 0 when it does not fit.
struct Vint {
    std::uint64_t value = 0;
    std::size_t width = 0;
};

Vint ReadVint(const std::vector<std::uint8_t>& bytes, std::size_t at, bool keepMarker)
{
    if (at >= bytes.size() || bytes[at] == 0)
        return {};
    std::size_t width = 1;
    while (!(bytes[at] & (0x80 >> (width - 1))))
        ++width;
    if (at + width > bytes.size())
        return {};
    std::uint64_t value = keepMarker ? bytes[at] : bytes[at] & (0xFFu >> width);
    for (std::size_t i = 1; i < width; ++i)
        value = value << 8 | bytes[at + i];
    return {value, width};
}

struct CrcCheck {
    int elements = 0;  // CRC-32 elements found
    int clusters = 0;  // of them in clusters
    std::vector<std::string> wrong;
};

// Every top-level element of the Matroska segment whose first child is a CRC-32 element (ID 0xBF,
// four bytes, little endian): the CRC-32 of the rest of its body must be that value.
CrcCheck CheckCrcElements(const std::vector<std::uint8_t>& bytes)
{
    constexpr std::uint64_t SEGMENT = 0x18538067, CLUSTER = 0x1F43B675, CRC32 = 0xBF;
    CrcCheck check;
    std::size_t at = 0;
    while (at < bytes.size()) {
        const Vint id = ReadVint(bytes, at, true);
        const Vint size = ReadVint(bytes, at + id.width, false);
        if (id.width == 0 || size.width == 0) {
            check.wrong.push_back("no element at " + std::to_string(at));
            return check;
        }
        const std::size_t body = at + id.width + size.width;
        if (id.value == SEGMENT) {
            at = body;  // into the segment: its children are the elements checked
            continue;
        }
        if (body + size.value > bytes.size()) {
            check.wrong.push_back("element " + std::to_string(id.value) + " at " + std::to_string(at) +
                                  " runs past the end");
            return check;
        }
        const Vint childId = ReadVint(bytes, body, true);
        const Vint childSize = ReadVint(bytes, body + childId.width, false);
        if (childId.value == CRC32 && childSize.width != 0 && childSize.value == 4) {
            const std::size_t stored = body + childId.width + childSize.width;
            const std::uint32_t expected = static_cast<std::uint32_t>(bytes[stored]) | bytes[stored + 1] << 8 |
                                           bytes[stored + 2] << 16 |
                                           static_cast<std::uint32_t>(bytes[stored + 3]) << 24;
            const std::size_t covered = stored + 4;
            const std::uint32_t found = Crc32(bytes.data() + covered, body + size.value - covered);
            ++check.elements;
            check.clusters += id.value == CLUSTER;
            if (found != expected)
                check.wrong.push_back("element " + std::to_string(id.value) + " at " + std::to_string(at));
        }
        at = body + size.value;
    }
    return check;
}

class FastCrcFile : public ToolTest {
protected:
    // Twelve seconds of 320x240 MPEG-4 and ADPCM in Matroska: three clusters of five seconds.
    std::string Input()
    {
        MediaRecipe recipe;
        recipe.format = "matroska";
        recipe.seconds = 12;
        recipe.video = VideoTrack{AV_CODEC_ID_MPEG4, 320, 240};
        recipe.audio = AudioTrack{};
        WriteMedia(Path("in.mkv"), recipe);
        return Path("in.mkv");
    }
};

TEST_F(FastCrcFile, WritesTheBytesLibavutilsCrcWrites)
{
    const std::string input = Input();
    RemuxBitexact(input, Path("fast.mkv"));
    const ToolRun plain =
        RunTool(BuildDir() + "/" + OMBRIX_BITEXACT_REMUX_FILE, {input, Path("libavutil.mkv")}, folder);
    ASSERT_EQ(plain.status, 0) << plain.err;

    const std::vector<std::uint8_t> fast = ReadBytes(Path("fast.mkv"));
    const std::vector<std::uint8_t> reference = ReadBytes(Path("libavutil.mkv"));
    ASSERT_GT(reference.size(), 100000u);
    EXPECT_TRUE(fast == reference) << "sizes " << fast.size() << " and " << reference.size();
    const CrcCheck check = CheckCrcElements(fast);
    EXPECT_GE(check.clusters, 3);
    EXPECT_TRUE(check.wrong.empty()) << check.wrong.front();
}

TEST_F(FastCrcFile, EveryCrcElementOfTheToolsMatroskaHolds)
{
    const std::string input = Input();
    const ToolRun run = Run({"-q", input, Path("out.mkv")});
    ASSERT_EQ(run.status, 0) << run.err;
    const CrcCheck check = CheckCrcElements(ReadBytes(Path("out.mkv")));
    EXPECT_GE(check.clusters, 3);
    // The segment's seek head, information, tracks and cues besides the clusters.
    EXPECT_GE(check.elements, check.clusters + 4);
    EXPECT_TRUE(check.wrong.empty()) << check.wrong.front();
}

// glibc's dynamic linker reports each binding it makes (LD_DEBUG=bindings): libavformat's av_crc
// must be bound to the program, not to libavutil.
TEST_F(FastCrcFile, LibavformatOfTheToolCallsTheToolsAvCrc)
{
    const std::string input = Input();
    const ToolRun run =
        Run({"-q", input, Path("out.mkv")}, {"LD_DEBUG=bindings", "LD_DEBUG_OUTPUT=" + Path("bindings")});
    ASSERT_EQ(run.status, 0) << run.err;
    std::string bindings;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.path().filename().string().rfind("bindings", 0) == 0) {
            std::ifstream file(entry.path());
            bindings.append(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
        }
    const std::string tool = std::filesystem::path(ToolPath()).filename().string();
    bool found = false;
    std::size_t lineStart = 0;
    while (lineStart < bindings.size() && !found) {
        std::size_t lineEnd = bindings.find('\n', lineStart);
        if (lineEnd == std::string::npos)
            lineEnd = bindings.size();
        const std::string line = bindings.substr(lineStart, lineEnd - lineStart);
        const std::size_t to = line.find(" to ");
        found = line.find("`av_crc'") != std::string::npos && line.find("libavformat") != std::string::npos &&
                to != std::string::npos && line.find(tool, to) != std::string::npos;
        lineStart = lineEnd + 1;
    }
    EXPECT_TRUE(found) << "no binding of libavformat's av_crc to " << tool << " among " << bindings.size() << " bytes";
}

}  // namespace
}  // namespace Ombrix::Testing
