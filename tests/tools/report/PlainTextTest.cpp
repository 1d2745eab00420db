// What a plain stderr line may carry of a name or a tag: nothing that ends the line or acts on a
// terminal, everything else as it was.

#include <string>

#include <gtest/gtest.h>

#include "tools/lossless-remux/report/PlainText.h"

namespace Ombrix::Tools {
namespace {

TEST(PlainText, ControlCharactersAndStrayBytesAreShownNotPrinted)
{
    const struct {
        std::string text;
        std::string shown;
    } cases[] = {
        {"in.wav", "in.wav"},
        {"a b\\c", "a b\\c"},                                         // a Windows path stays readable
        {"x\n{\"input\": \"y\"}.wav", "x\\n{\"input\": \"y\"}.wav"},  // no forged line
        {"a\rb\tc", "a\\rb\\tc"},
        {std::string("a\0b", 3), "a\\x00b"},
        {"\x1b[2Jred", "\\x1b[2Jred"},  // no terminal escape
        {"del\x7f", "del\\x7f"},
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xb5", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xb5"},  // UTF-8 as it is
        {"csi\xc2\x9b"
         "2J",
         "csi\\xc2\\x9b2J"},                  // C1 controls in UTF-8 too
        {"caf\xe9", "caf\\xe9"},              // Latin-1: no UTF-8
        {"\xe2\x82", "\\xe2\\x82"},           // cut short
        {"\xed\xa0\x80", "\\xed\\xa0\\x80"},  // a surrogate
        {"\xc0\xaf", "\\xc0\\xaf"},           // overlong
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Printable(c.text), c.shown) << c.text;
        // Shown twice is shown once: a batch may pass on a child's line as it got it.
        EXPECT_EQ(Printable(c.shown), c.shown) << c.text;
    }
}

TEST(PlainText, OneOfAnythingIsCountedInTheSingular)
{
    const struct {
        unsigned long long count;
        const char* word;
        const char* shown;
    } cases[] = {
        {0, "packet", "0 packets"}, {1, "packet", "1 packet"},    {2, "packet", "2 packets"},
        {1, "file", "1 file"},      {11, "stream", "11 streams"}, {1, "segment", "1 segment"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Counted(c.count, c.word), c.shown);
}

}  // namespace
}  // namespace Ombrix::Tools
