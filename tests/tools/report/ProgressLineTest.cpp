// A batch hands on a child's line only when it is a progress line of the file that child runs.

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "tools/lossless-remux/report/ProgressLine.h"

namespace Ombrix::Tools {
namespace {

// Takes progress lines through ProgressJson, which writes one, ReadProgressJson, which reads one
// back, and ProgressLineOf, which holds a line against an input's name and returns the line to
// hand on, or nothing. The first test goes from a struct to text and back; the others start from
// JSON text, to fix which lines are taken and how a name is matched.
TEST(ProgressLine, WhatARunPrintsReadsBackTheSame)
{
    ProgressLine line;
    line.input = "dir/caf\xe9\n.wav";  // neither UTF-8 nor one line
    line.verifying = true;
    line.position = 1.5;
    line.duration = 60.25;
    line.packets = 120;
    line.bytes = 98304;
    const std::string text = ProgressJson(line);
    ASSERT_EQ(text.back(), '\n');
    // The newline inside the name must come out escaped: the only raw one ends the line, or a
    // reader going line by line would see two.
    ASSERT_EQ(text.find('\n'), text.size() - 1);
    // The reader gets the line without its newline, as a caller that splits on newlines would hold
    // it.
    const std::optional<ProgressLine> read = ReadProgressJson(text.substr(0, text.size() - 1));
    ASSERT_TRUE(read) << text;
    EXPECT_EQ(read->input, line.input);
    EXPECT_TRUE(read->verifying);
    // 1.5 and 60.25 are exact both in binary and in three decimals, so plain equality holds after
    // the round trip.
    EXPECT_EQ(read->position, 1.5);
    EXPECT_EQ(read->duration, 60.25);
    EXPECT_EQ(read->packets, 120u);
    EXPECT_EQ(read->bytes, 98304u);
    EXPECT_EQ(ProgressLineOf(text, line.input), text);

    // A run may not know its duration: the line then says null and must still be taken.
    line.duration.reset();
    EXPECT_EQ(ProgressLineOf(ProgressJson(line), line.input), ProgressJson(line));
}

TEST(ProgressLine, OnlyAProgressLineOfThisInputGoesOn)
{
    // The form lines are handed on in: this order of keys, and seconds with three decimals.
    const std::string good =
        R"({"input": "a.wav", "phase": "copy", "position": 1.500, "duration": null, "packets": 64, "bytes": 100})";
    ASSERT_TRUE(ProgressLineOf(good, "a.wav"));
    // Taken with or without its newline, the line comes back with one.
    EXPECT_EQ(*ProgressLineOf(good + "\n", "a.wav"), good + "\n");
    // Written anew: what the child spaced or escaped otherwise leaves in the batch's own form.
    EXPECT_EQ(ProgressLineOf(
                  R"({"bytes":100,"packets":64,"duration":null,"position":1.5,"phase":"copy","input":"a\u002ewav"})",
                  "a.wav"),
              good + "\n");
    // Among the reasons to refuse: another input, a key missing, unknown or given twice, an
    // unknown phase, a negative position, a count that is a fraction or is above the 64-bit limit
    // of 18446744073709551615, a number with a leading zero, and text before or after the object.
    const char* const refused[] = {
        R"({"input": "b.wav", "phase": "copy", "position": 1, "duration": null, "packets": 64, "bytes": 100})",
        R"({"input": "a.wav", "position": 1, "duration": null, "packets": 64, "bytes": 100})",
        R"({"input": "a.wav", "phase": "copy", "position": 1, "duration": null, "packets": 64, "bytes": 100, "x": 1})",
        R"({"input": "a.wav", "input": "a.wav", "phase": "copy", "position": 1, "duration": null, "packets": 64, "bytes": 100})",
        R"({"input": "a.wav", "phase": "done", "position": 1, "duration": null, "packets": 64, "bytes": 100})",
        R"({"input": "a.wav", "phase": "copy", "position": -1, "duration": null, "packets": 64, "bytes": 100})",
        R"({"input": "a.wav", "phase": "copy", "position": 1, "duration": null, "packets": 6.4, "bytes": 100})",
        R"({"input": "a.wav", "phase": "copy", "position": 01, "duration": null, "packets": 64, "bytes": 100})",
        R"({"input": "a.wav", "phase": "copy", "position": 1, "duration": "2", "packets": 64, "bytes": 100})",
        R"({"input": "a.wav", "phase": "copy", "position": 1, "duration": null, "packets": 64, "bytes": 100} x)",
        R"({"input": "a.wav", "phase": "copy", "position": 1, "duration": null, "packets": 64, "bytes": 100)",
        R"({"input": "a.wav\q", "phase": "copy", "position": 1, "duration": null, "packets": 64, "bytes": 100})",
        R"({"input": "a.wav", "input_bytes": "zz", "phase": "copy", "position": 1, "duration": null, "packets": 64, "bytes": 100})",
        R"({"input": "a.wav", "phase": "copy", "position": 1, "duration": null, "packets": 99999999999999999999, "bytes": 1})",
        R"(lossless-remux: {"input": "a.wav"})",
        "{}",
    };
    for (const char* text : refused)
        EXPECT_FALSE(ProgressLineOf(text, "a.wav")) << text;
}

TEST(ProgressLine, AnExactNameIsMatchedByItsBytes)
{
    // The hex spells caf, e9, then 2e776176 for ".wav"; the string beside it has U+FFFD where the
    // byte e9 was.
    const std::string line = R"({"input": "caf\ufffd.wav", "input_bytes": "636166e92e776176", "phase": "copy", )"
                             R"("position": 0.000, "duration": 1.000, "packets": 0, "bytes": 0})";
    EXPECT_TRUE(ProgressLineOf(line, "caf\xe9.wav"));
    // This name really holds U+FFFD, as ef bf bd, so it equals the line's "input" string. It is
    // refused all the same: where exact bytes are given they decide, or two different files could
    // pass for one.
    EXPECT_FALSE(ProgressLineOf(line, "caf\xef\xbf\xbd.wav"));
}

}  // namespace
}  // namespace Ombrix::Tools
