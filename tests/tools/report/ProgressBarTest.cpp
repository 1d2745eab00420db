// The progress bar's line fits the terminal it is drawn on: it never reaches the last column (where
// a terminal wraps), and what a narrow one cannot show goes in the order that least matters.

#include <string>

#include <gtest/gtest.h>

#include "tools/lossless-remux/report/Progress.h"

namespace Ombrix::Tools {
namespace {

TEST(ProgressBar, TheLineFitsEveryWidthAndKeepsWhatMattersMost)
{
    const struct {
        int columns;
        bool bar, count, pace, left;
    } cases[] = {
        {0, true, true, true, true},  // unknown: 80
        {200, true, true, true, true},    {80, true, true, true, true},    {60, true, true, true, false},
        {50, true, true, false, false},   {30, true, false, false, false}, {24, true, false, false, false},
        {16, false, false, false, false}, {6, false, false, false, false}, {3, false, false, false, false},
        {1, true, true, true, true},  // a width of no use: taken as unknown
    };
    for (const auto& c : cases) {
        const std::string line = BarText(0.425, 123456, 98765.4, "1:02:03", c.columns);
        SCOPED_TRACE(std::to_string(c.columns) + ": " + line);
        EXPECT_LE(static_cast<int>(line.size()), (c.columns > 1 ? c.columns : 80) - 1);
        EXPECT_EQ(line.find('[') != std::string::npos, c.bar);
        EXPECT_EQ(line.find("123456 packets") != std::string::npos, c.count);
        EXPECT_EQ(line.find("98765 packets/s") != std::string::npos, c.pace);
        EXPECT_EQ(line.find("1:02:03 left") != std::string::npos, c.left);
        if (c.columns >= 6 || c.columns <= 1) {
            EXPECT_NE(line.find(" 42%"), std::string::npos);
        }
    }
    // The bar is as wide as the room allows, up to 30.
    EXPECT_NE(BarText(0.5, 1, 1, "", 200).find("[" + std::string(15, '#') + std::string(15, '.') + "]"),
              std::string::npos);
    // Without a duration: the packets and their rate.
    EXPECT_EQ(BarText(-1, 64, 10, "", 80), "64 packets  10 packets/s");
    EXPECT_EQ(BarText(-1, 64, 10, "", 12), "64 packets");
}

}  // namespace
}  // namespace Ombrix::Tools
