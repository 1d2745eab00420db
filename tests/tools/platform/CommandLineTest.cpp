// Batch mode's child processes on Windows get their arguments through one command line: whatever an
// argument holds (spaces, quotes, backslashes before a quote or at the end), the C runtime's split
// must give it back unchanged, or a child would open another file than the one it was given.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tools/lossless-remux/platform/CommandLine.h"

namespace Ombrix::Tools {
namespace {

// The C runtime's split of a command line into arguments, as Microsoft documents it ("Parsing C
// command-line arguments"): white space separates arguments outside quotes; 2n backslashes before
// a quote give n backslashes and the quote opens or closes a quoted part; 2n + 1 give n and a
// literal quote; backslashes before anything else are literal. (Two quotes inside a quoted part,
// the one rule that differs between runtime versions, never come out of QuoteArgument.)
std::vector<std::string> SplitLikeTheRuntime(const std::string& line)
{
    std::vector<std::string> arguments;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
            ++i;
        if (i == line.size())
            break;
        std::string argument;
        bool quoted = false;
        while (i < line.size() && (quoted || (line[i] != ' ' && line[i] != '\t'))) {
            std::size_t backslashes = 0;
            while (i < line.size() && line[i] == '\\') {
                ++backslashes;
                ++i;
            }
            if (i < line.size() && line[i] == '"') {
                argument.append(backslashes / 2, '\\');
                if (backslashes % 2 == 1)
                    argument += '"';
                else
                    quoted = !quoted;
                ++i;
            } else {
                argument.append(backslashes, '\\');
                if (i < line.size() && (quoted || (line[i] != ' ' && line[i] != '\t')))
                    argument += line[i++];
            }
        }
        arguments.push_back(argument);
    }
    return arguments;
}

TEST(CommandLine, EveryArgumentComesBackFromTheRuntimesSplit)
{
    const std::vector<std::string> arguments{
        "lossless-remux.exe",
        "plain",
        "",
        "two words",
        "tab\there",
        R"(C:\Media\in.wav)",
        R"(C:\My Media\)",  // a folder: the trailing backslash sits before the closing quote
        R"(say "hi")",
        R"(\"already escaped\")",
        R"(a\\b\\\"c)",
        R"(\\server\share\x y.mkv)",
        "--output-dir=out dir\\",
    };
    std::string line;
    for (const std::string& argument : arguments)
        line += (line.empty() ? "" : " ") + QuoteArgument(argument);
    EXPECT_EQ(SplitLikeTheRuntime(line), arguments) << line;
}

TEST(CommandLine, AnArgumentThatNeedsNoQuotesIsLeftAsItIs)
{
    EXPECT_EQ(QuoteArgument(R"(C:\Media\in.wav)"), R"(C:\Media\in.wav)");
    EXPECT_EQ(QuoteArgument("--jobs=4"), "--jobs=4");
    EXPECT_EQ(QuoteArgument(""), R"("")") << "an empty argument still counts";
    EXPECT_EQ(QuoteArgument(R"(C:\My Media\)"), R"("C:\My Media\\")");
}

}  // namespace
}  // namespace Ombrix::Tools
