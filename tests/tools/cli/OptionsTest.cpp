// The command line: GNU's forms of every option, what a batch hands on, and --help and the README
// naming every row of the option table.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tools/lossless-remux/cli/OptionTable.h"
#include "tools/lossless-remux/cli/Options.h"
#include "tools/lossless-remux/report/Failure.h"

namespace Ombrix::Tools {
namespace {

// Turns lists of words into command lines for ParseOptions and checks both outcomes. Parse puts a
// program name in front and returns the Options; Refusal runs the same path and turns the
// ToolError into its message, so one table can hold command lines beside the exact text that
// refuses them. The last test takes the option table itself as the list of what the help text and
// README.md must name, so a new row is checked without a change here.
Options Parse(std::vector<std::string> words)
{
    words.insert(words.begin(), "lossless-remux");
    std::vector<const char*> argv;
    // The pointers are taken only after the insert above, which moves the strings; words then
    // outlives the call that reads them.
    for (const std::string& word : words)
        argv.push_back(word.c_str());
    return ParseOptions(static_cast<int>(argv.size()), argv.data());
}

// The one-line message of a refused command line (exit status 2).
std::string Refusal(const std::vector<std::string>& words)
{
    try {
        Parse(words);
    } catch (const ToolError& error) {
        // An EXPECT rather than an ASSERT, so a wrong exit status is reported and the message
        // still goes back to be compared.
        EXPECT_EQ(error.ExitStatus(), EXIT_USAGE);
        return error.what();
    }
    // No refusal message equals this word, so a command line that wrongly parses fails the
    // caller's comparison with a readable value.
    return "accepted";
}

TEST(OptionsTest, EveryFormOfAValueMeansTheSame)
{
    // Besides joined and separate values, the forms cover unambiguous prefixes (--job,
    // --output-d), a flag bundled with an option and its value (-qj4 is -q and -j 4), and options
    // after the input file.
    const std::vector<std::vector<std::string>> forms{
        {"-j4", "--output-dir=d", "a.wav"},      {"-j", "4", "--output-dir", "d", "a.wav"},
        {"--jobs=4", "--output-dir=d", "a.wav"}, {"--jobs", "4", "--output-dir=d", "a.wav"},
        {"--job=4", "--output-d", "d", "a.wav"}, {"-qj4", "--output-dir=d", "a.wav"},
        {"a.wav", "--output-dir=d", "-j", "4"},
    };
    for (const auto& form : forms) {
        SCOPED_TRACE(form.front());
        const Options options = Parse(form);
        EXPECT_EQ(options.jobs, 4u);
        EXPECT_EQ(options.outputDir, "d");
        EXPECT_EQ(options.inputs, std::vector<std::string>{"a.wav"});
    }
    EXPECT_TRUE(Parse({"-qj4", "--output-dir=d", "a.wav"}).quiet);
}

TEST(OptionsTest, DoubleDashEndsTheOptionsAndADashIsAFile)
{
    // After --, the word --start is the INPUT, so startSeconds must stay empty; the lone - is the
    // OUTPUT, not an option without a letter.
    const Options options = Parse({"--strict", "--", "--start", "-"});
    EXPECT_TRUE(options.strict);
    EXPECT_FALSE(options.startSeconds);
    EXPECT_EQ(options.input, "--start");
    EXPECT_EQ(options.output, "-");
    EXPECT_EQ(Parse({"-", "out.mkv"}).input, "-");
}

TEST(OptionsTest, RefusalsSayWhatIsWrong)
{
    // The expected texts fix details too: a missing value is reported under the form typed (-j), a
    // bad one under the long name (--jobs: '0'). An empty value after = counts as missing. For
    // a=-soon only 'soon' is quoted, since the minus sign belongs to the delay and not to the
    // time.
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases{
        {{"--bogus", "a", "b"}, "unknown option '--bogus'"},
        {{"-x", "a", "b"}, "unknown option '-x'"},
        {{"--json=yes", "a", "b"}, "option '--json' takes no value"},
        {{"--start"}, "option '--start' needs a value"},
        {{"--start=", "a", "b"}, "option '--start' needs a value"},
        {{"a", "--output-dir=d", "-j"}, "option '-j' needs a value"},
        {{"--s=1", "a", "b"},
         "option '--s' is ambiguous: --start, --split, --strict, --segment-duration, --segment-format, --skip-existing"},
        {{"--start=soon", "a", "b"}, "--start: 'soon' is no time >= 0 (83.5, 90s, 1500ms, 1:02.5 or 01:02:03.5)"},
        {{"-j0", "--output-dir=d", "a"}, "--jobs: '0' is no number from 1 to 4096"},
        {{"-j4", "a", "b"}, "--jobs needs --output-dir"},
        {{"--verify"}, "missing INPUT and OUTPUT (or --demo)"},
        {{"--demo", "a.wav"}, "--demo makes its own files; it takes no 'a.wav'"},
        {{"--demo", "--output-dir=d", "a.wav"}, "--demo makes its own files; it takes no --output-dir"},
        {{"-", "b", "--add", "-"}, "standard input (-) is one input: --add - takes it only when INPUT is a file"},
        {{"a", "b", "--add", "c", "--keep", "1-2"},
         "--add takes one OUTPUT of INPUT's time line; it takes no --join, "
         "--keep, --split or --output-dir"},
        {{"a", "b", "--delay", "a=1", "--split", "at:3"},
         "--delay moves streams of one copy or clip; it takes no "
         "--join, --keep or --split"},
        {{"a", "b", "--language", "a=x"},
         "--language: 'a=x' is no SPECIFIER=LANGUAGE (ISO 639-2: ger; or BCP 47: de-CH)"},
        {{"a", "b", "--title", "a"}, "--title: 'a' is no SPECIFIER=TEXT"},
        {{"a", "b", "--delay", "a=-soon"}, "--delay: 'soon' is no time >= 0 (83.5, 90s, 1500ms, 1:02.5 or 01:02:03.5)"},
        {{"a", "b", "--chapters", "c", "--chapters-every", "5"}, "--chapters and --chapters-every: give one"},
    };
    for (const auto& [words, message] : cases) {
        SCOPED_TRACE(words.front());
        EXPECT_EQ(Refusal(words), message + " (see --help)");
    }
}

// A batch gives each file's run the per-file options in one canonical form, whatever form was typed,
// and keeps its own (--jobs, --json, --quiet, --progress, --output-dir) to itself.
TEST(OptionsTest, ABatchHandsOnThePerFileOptionsOnly)
{
    // Each input form differs from what is expected: the prefix --veri comes out as --verify, and
    // the separate words --start 1.5 as --start=1.5. The value 1M stays as text and is not turned
    // into bytes.
    const Options options = Parse({"--veri", "-qj2", "--start", "1.5", "--json", "--progress=json", "--output-dir", "d",
                                   "--max-alloc=1M", "--format", "nut", "a.wav", "b.wav"});
    // The vectors are compared in order, so the options must also keep the order in which they
    // were typed.
    EXPECT_EQ(options.perFileArguments,
              (std::vector<std::string>{"--verify", "--start=1.5", "--max-alloc=1M", "--format=nut"}));
}

std::string ReadFile(const std::string& path)
{
    // A file that does not open gives an empty string, which the caller's ASSERT_FALSE catches.
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(OptionsTest, HelpAndReadmeNameEveryOption)
{
    const std::string help = UsageText();
    const std::string readme = ReadFile(OMBRIX_SOURCE_DIR "/README.md");
    // Stops here when the README was not read, or every row of the table would fail below.
    ASSERT_FALSE(readme.empty());
    for (const OptionDef& def : OptionTable()) {
        const std::string name = std::string("--") + def.longName;
        SCOPED_TRACE(name);
        EXPECT_NE(help.find(" " + name), std::string::npos);
        EXPECT_NE(readme.find("`" + name), std::string::npos) << "README.md's option table lacks it";
        // A row without a short form has 0 here; the others must appear in the help as a pair,
        // such as "-j, --jobs".
        if (def.shortName != 0) {
            EXPECT_NE(help.find(std::string("-") + def.shortName + ", " + name), std::string::npos);
        }
    }
}

}  // namespace
}  // namespace Ombrix::Tools
