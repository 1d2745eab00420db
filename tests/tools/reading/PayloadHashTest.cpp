// The payload hash of --verify: PCM is compared as one sequence of bytes that the output's reader
// cuts differently from the input's, so the hash must not depend on the pieces; and it must tell
// apart what differs in one bit or in length. It is XXH3's 64 bits in every build.

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "tools/lossless-remux/verify/Verify.h"

namespace Ombrix::Tools {
namespace {

std::vector<std::uint8_t> Bytes(std::size_t count)
{
    std::vector<std::uint8_t> bytes(count);
    for (std::size_t i = 0; i < count; ++i)
        bytes[i] = static_cast<std::uint8_t>(i * 131 + 7);
    return bytes;
}

std::uint64_t InPieces(const std::vector<std::uint8_t>& bytes, std::size_t piece)
{
    PayloadHasher hasher;
    for (std::size_t at = 0; at < bytes.size(); at += piece)
        hasher.Update(bytes.data() + at, std::min(piece, bytes.size() - at));
    return hasher.Digest();
}

class PayloadHashPieces : public ::testing::TestWithParam<std::size_t> {};

TEST_P(PayloadHashPieces, IsTheSameWhateverThePieces)
{
    // Past XXH3's internal buffer (256 bytes) and its blocks (1024 bytes), with a tail after them.
    const std::vector<std::uint8_t> bytes = Bytes(5000);
    EXPECT_EQ(InPieces(bytes, GetParam()), PayloadHash(bytes.data(), bytes.size()));
}

INSTANTIATE_TEST_SUITE_P(Sizes, PayloadHashPieces,
                         ::testing::Values(1, 3, 7, 8, 9, 13, 31, 32, 33, 64, 255, 256, 257, 999, 1024, 4999));

// XXH3's published value for no bytes (xxhsum -H3 of an empty file): every build hashes alike.
TEST(PayloadHash, IsXxh3)
{
    EXPECT_EQ(PayloadHash(nullptr, 0), 0x2D06800538D394C2ull);
    EXPECT_EQ(PayloadHasher().Digest(), 0x2D06800538D394C2ull);
}

TEST(PayloadHash, ChangesWithOneBitAndWithTheLength)
{
    std::vector<std::uint8_t> bytes = Bytes(1000);
    const std::uint64_t original = PayloadHash(bytes.data(), bytes.size());
    for (const std::size_t at :
         {std::size_t{0}, std::size_t{8}, std::size_t{16}, std::size_t{24}, std::size_t{500}, std::size_t{999}}) {
        bytes[at] ^= 0x10;
        EXPECT_NE(PayloadHash(bytes.data(), bytes.size()), original) << at;
        bytes[at] ^= 0x10;
    }
    const std::vector<std::uint8_t> zeros(16, 0);
    EXPECT_NE(PayloadHash(zeros.data(), 7), PayloadHash(zeros.data(), 8)) << "zero bytes still count";
    EXPECT_NE(PayloadHash(zeros.data(), 0), PayloadHash(zeros.data(), 1));
    EXPECT_EQ(PayloadHash(nullptr, 0), PayloadHash(zeros.data(), 0));
}

}  // namespace
}  // namespace Ombrix::Tools
