// Command-line parsing in GNU getopt_long's conventions, driven by the option table: "--name=value",
// "--name value", an unambiguous prefix of a long name, "-x value", "-xvalue", flags bundled ("-qj4"),
// and "--" ends the options; "-" is a file (standard input or output). Written out rather than built on
// getopt_long because a batch hands each file's run the options it was given, which needs to know the
// words each option took, and because the Windows C runtime's getopt differs.

#include "tools/lossless-remux/cli/Options.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "tools/lossless-remux/cli/OptionTable.h"
#include "tools/lossless-remux/report/Failure.h"

namespace Ombrix::Tools {

namespace {

// Turns the words of argv into an Options value and writes the help from the same table rows.
// ParseOptions first walks the words: FindLong or FindShort picks the row, Store applies it, and
// words that are not options gather in a list of files. Only when the walk is over does it check
// which options go together and give the files their roles, so those checks do not depend on the
// order typed. Usage builds the errors raised here, each ending in a pointer to --help and
// carrying EXIT_USAGE. HelpRows formats one section of rows, and UsageText sets the sections
// between its fixed paragraphs.
ToolError Usage(const std::string& message)
{
    return ToolError(message + " (see --help)", EXIT_USAGE);
}

// The row whose long name is name or, failing that, the one row whose name it begins.
const OptionDef& FindLong(const std::string& name)
{
    // Pointers into the table's own vector: the table must stay in place while they, and the
    // reference returned, are in use.
    std::vector<const OptionDef*> prefixOf;
    for (const OptionDef& def : OptionTable()) {
        const std::string longName = def.longName;
        // An exact name wins at once, even when longer names begin with it: "keep" is found
        // although "keep-folders" begins the same way.
        if (longName == name)
            return def;
        // The search goes on after a prefix match, since an exact one may come in a later row. An
        // empty name, as in "--=x", would begin every row, so it is kept out and ends as unknown.
        if (!name.empty() && longName.compare(0, name.size(), name) == 0)
            prefixOf.push_back(&def);
    }
    if (prefixOf.size() == 1)
        return *prefixOf.front();
    if (prefixOf.empty())
        throw Usage("unknown option '--" + name + "'");
    std::string candidates;
    for (const OptionDef* def : prefixOf)
        candidates += (candidates.empty() ? "--" : ", --") + std::string(def->longName);
    throw Usage("option '--" + name + "' is ambiguous: " + candidates);
}

// Matches one letter exactly. Rows without a short name hold 0, which is tested first so that they
// can never match.
const OptionDef& FindShort(char name)
{
    for (const OptionDef& def : OptionTable())
        if (def.shortName != 0 && def.shortName == name)
            return def;
    throw Usage(std::string("unknown option '-") + name + "'");
}

// Applies one option and, if its scope is PerFile, records it for a batch's runs. The row's store
// function goes first: when it throws for a bad value, nothing is recorded.
void Store(Options& options, const OptionDef& def, const std::string& value)
{
    def.store(options, value);
    if (def.scope != OptionScope::PerFile)
        return;
    // Recorded under the full long name with the value in the same word, however it was typed: a
    // prefix, a short letter or a value in the next word all come out as "--NAME=VALUE".
    options.perFileArguments.push_back(std::string("--") + def.longName +
                                       (def.valueName != nullptr ? "=" + value : ""));
}

}  // namespace

// The demo, join and batch forms each return from their own branch, so what follows them serves
// only the plain INPUT OUTPUT form.
Options ParseOptions(int argc, const char* const* argv)
{
    Options options;
    std::vector<std::string> files;
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        // The size test lets "-" and an empty word through as files; empty ones are refused after
        // the walk. Files and options may be mixed in any order.
        if (optionsEnded || argument.size() < 2 || argument[0] != '-') {
            files.push_back(argument);
            continue;
        }
        // Only the first "--" is dropped. A second one meets optionsEnded above and counts as a
        // file of that name.
        if (argument == "--") {
            optionsEnded = true;
            continue;
        }
        // The value of an option that takes one: what follows in the same word, else the next word.
        auto takeValue = [&](const std::string& shown, const std::string* sameWord) {
            // The lambda holds i by reference: taking the next word moves the outer loop past it,
            // so it is not read again as a file or option. That word is taken even if it begins
            // with "-".
            std::string text;
            if (sameWord != nullptr)
                text = *sameWord;
            else if (i + 1 < argc)
                text = argv[++i];
            // Both "--name=" and an empty next word end here, so a row that takes a value never
            // has an empty one stored.
            if (text.empty())
                throw Usage("option '" + shown + "' needs a value");
            return text;
        };
        if (argument.compare(0, 2, "--") == 0) {
            // The first "=" ends the name and later ones belong to the value: "--metadata=a=b"
            // gives "metadata" and "a=b". As the word begins with "--", equals is at least 2 and
            // equals - 2 cannot wrap.
            const std::size_t equals = argument.find('=');
            const OptionDef& def =
                FindLong(argument.substr(2, equals == std::string::npos ? std::string::npos : equals - 2));
            // Messages show the full name, even when a prefix was typed.
            const std::string shown = std::string("--") + def.longName;
            if (def.valueName == nullptr) {
                if (equals != std::string::npos)
                    throw Usage("option '" + shown + "' takes no value");
                Store(options, def, {});
            } else {
                const std::string inlineValue =
                    equals == std::string::npos ? std::string() : argument.substr(equals + 1);
                // nullptr means there was no "=", so the next word may be used. An "=" with
                // nothing after it passes an empty string instead, which is refused rather than
                // swallowing the next word.
                Store(options, def, takeValue(shown, equals == std::string::npos ? nullptr : &inlineValue));
            }
            continue;
        }
        // For "-qj4", q is a flag and the loop goes on; j takes a value, gets the rest, "4", and
        // ends the word. An "=" is not split off here: "-j=4" hands over "=4".
        for (std::size_t k = 1; k < argument.size(); ++k) {
            const OptionDef& def = FindShort(argument[k]);
            if (def.valueName == nullptr) {
                Store(options, def, {});
                continue;
            }
            const std::string rest = argument.substr(k + 1);
            Store(options, def, takeValue(std::string("-") + def.shortName, rest.empty() ? nullptr : &rest));
            break;
        }
    }
    // Returns before the checks on combinations and files, so help needs no INPUT. An unknown
    // option or bad value has already thrown during the walk.
    if (options.help || options.version)
        return options;
    for (std::size_t k = 0; k < files.size(); ++k)
        if (files[k].empty())
            throw Usage(std::string(options.IsBatch() ? "an INPUT"
                                    : k == 0          ? "INPUT"
                                                      : "OUTPUT") +
                        " is an empty name, which names no file");
    if (options.demo) {
        if (options.IsBatch())
            throw Usage("--demo makes its own files; it takes no --output-dir");
        if (!files.empty())
            throw Usage("--demo makes its own files; it takes no '" + files[0] + "'");
        return options;
    }
    if (options.endSeconds && options.durationSeconds)
        throw Usage("--end and --duration both end the copy; give one");
    if (options.durationSeconds && *options.durationSeconds <= 0)
        throw Usage("--duration: a clip lasts more than 0 s");
    // A missing start counts as 0, so an end of 0 is refused, as is a start of 5 with an end of 5.
    if (options.endSeconds && *options.endSeconds <= options.startSeconds.value_or(0))
        throw Usage("--end: it must come after --start");
    if (options.split.by != Options::Split::By::None &&
        (options.join || !options.keeps.empty() || options.startSeconds || options.endSeconds ||
         options.durationSeconds))
        throw Usage("--split cuts all of INPUT; it takes no --join, --keep, --start, --end or --duration");
    if (options.noOverwrite && options.skipExisting)
        throw Usage("--no-overwrite fails and --skip-existing skips an OUTPUT that exists; give one");
    if (options.join && !options.keeps.empty())
        throw Usage("--join and --keep: give one");
    if (!options.addedInputs.empty() &&
        (options.join || !options.keeps.empty() || options.split.by != Options::Split::By::None || options.IsBatch()))
        throw Usage("--add takes one OUTPUT of INPUT's time line; it takes no --join, --keep, --split or --output-dir");
    if (!options.chaptersFile.empty() && options.chaptersEverySeconds)
        throw Usage("--chapters and --chapters-every: give one");
    if ((!options.chaptersFile.empty() || options.chaptersEverySeconds || !options.exportChapters.empty()) &&
        (options.noChapters || options.join || !options.keeps.empty() || options.split.by != Options::Split::By::None ||
         options.IsBatch()))
        throw Usage("--chapters, --chapters-every and --export-chapters shape the chapters of one OUTPUT; they take "
                    "no --no-chapters, --join, --keep, --split or --output-dir");
    // Batch mode is absent from this list, unlike in the two checks above: --delay may go with
    // --output-dir.
    if (!options.delays.empty() &&
        (options.join || !options.keeps.empty() || options.split.by != Options::Split::By::None))
        throw Usage("--delay moves streams of one copy or clip; it takes no --join, --keep or --split");
    // Both cannot be set by now, so the message names the one that was given.
    if ((options.join || !options.keeps.empty()) &&
        (options.startSeconds || options.endSeconds || options.durationSeconds))
        throw Usage(std::string(options.join ? "--join" : "--keep") + " takes no --start, --end or --duration");
    // Must come before the join branch, which returns without looking at IsBatch.
    if ((options.join || !options.keeps.empty()) && options.IsBatch())
        throw Usage(std::string(options.join ? "--join" : "--keep") + " makes one OUTPUT; it takes no --output-dir");
    if (options.join) {
        if (files.size() < 3)
            throw Usage("--join needs two INPUTs or more and OUTPUT");
        // For "a b c out", joinInputs becomes a, b, c and output becomes out; input repeats the
        // first, a.
        options.joinInputs.assign(files.begin(), files.end() - 1);
        options.input = files.front();
        options.output = files.back();
        return options;
    }
    if (options.IsBatch()) {
        if (files.empty())
            throw Usage("--output-dir needs at least one INPUT");
        // Every file is an INPUT here; input and output stay empty.
        options.inputs = files;
        return options;
    }
    // 0 is the field's default, so any other value shows that a number of jobs was asked for.
    if (options.jobs != 0)
        throw Usage("--jobs needs --output-dir");
    if (options.keepFolders)
        throw Usage("--keep-folders needs --output-dir");
    if (files.size() == 2) {
        options.input = files[0];
        options.output = files[1];
        // Standard input can be read once: by one input.
        if (std::count(options.addedInputs.begin(), options.addedInputs.end(), "-") + (options.input == "-" ? 1 : 0) >
            1)
            throw Usage("standard input (-) is one input: --add - takes it only when INPUT is a file");
        // Standard output is the stream's alone, and cannot be read again.
        if (options.output == "-") {
            for (const auto& [set, option] : {std::pair{options.json, "--json"}, std::pair{options.verify, "--verify"},
                                              std::pair{options.skipExisting, "--skip-existing"}})
                if (set)
                    throw Usage(std::string(option) + " needs an OUTPUT file; '-' (standard output) " +
                                (std::string(option) == "--json" ? "carries the media" : "cannot be read back"));
        }
    } else if (files.size() == 1) {
        throw Usage("missing OUTPUT after '" + files[0] + "'");
    } else if (files.size() > 2) {
        // The third file is the first one too many, so it is the one named.
        throw Usage("too many files: '" + files[2] + "'");
    } else {
        throw Usage("missing INPUT and OUTPUT (or --demo)");
    }
    return options;
}

namespace {

// "  -j, --jobs=N           " then the first help line; later lines are indented to the same column.
std::string HelpRows(OptionSection section)
{
    constexpr std::size_t HELP_COLUMN = 25;
    std::string text;
    for (const OptionDef& def : OptionTable()) {
        if (def.section != section)
            continue;
        // Six characters either way, so long names line up with or without a short one.
        std::string left = def.shortName != 0 ? std::string("  -") + def.shortName + ", " : std::string("      ");
        left += std::string("--") + def.longName + (def.valueName != nullptr ? std::string("=") + def.valueName : "");
        // "  -j, --jobs=N" is 14 characters and is padded to 25; a left part of 25 or more still
        // gets one space before the help.
        left.resize(std::max(left.size() + 1, HELP_COLUMN), ' ');
        std::size_t from = 0;
        for (;;) {
            const std::size_t newline = def.help.find('\n', from);
            // On the last line newline is npos, and substr cuts the oversized length to what
            // remains.
            text += left + def.help.substr(from, newline - from) + "\n";
            if (newline == std::string::npos)
                break;
            from = newline + 1;
            // Later lines start two columns further in than the first, after 27 spaces.
            left = std::string(HELP_COLUMN + 2, ' ');
        }
    }
    return text;
}

}  // namespace

std::string UsageSynopsis()
{
    return "Usage: lossless-remux [OPTION]... INPUT OUTPUT\n"
           "  or:  lossless-remux [OPTION]... --join INPUT1 INPUT2... OUTPUT\n"
           "  or:  lossless-remux [OPTION]... --output-dir=DIR INPUT...\n"
           "  or:  lossless-remux [OPTION]... --demo\n";
}

std::string UsageText()
{
    // A new OptionSection value shows up in the help only once HelpRows is called for it here.
    return UsageSynopsis() +
           "Carry every stream of INPUT into OUTPUT without re-encoding, through the EncoderLossless\n"
           "plug-in. The container comes from OUTPUT's extension unless --format names it.\n"
           "OUTPUT is written under a temporary name beside it and takes its name only when complete.\n"
           "With --output-dir, remux each INPUT to DIR/NAME.EXT, several at a time.\n"
           "With --demo, remux a generated ADPCM WAV to Matroska.\n"
           "\n"
           "Options:\n" +
           HelpRows(OptionSection::Remux) +
           "\n"
           "Many files:\n" +
           HelpRows(OptionSection::ManyFiles) + "\n" + HelpRows(OptionSection::Information) +
           "\n"
           "Exit status:\n"
           " 0    if OK (with --output-dir: every file was done or skipped),\n"
           " 1    if remuxing failed (OUTPUT is as it was before; with --output-dir: any file\n"
           "      failed, and the failures are listed at the end),\n"
           " 2    if the command line is wrong,\n"
           " 129  if stopped by SIGHUP (its terminal closed),\n"
           " 130  if interrupted by Ctrl-C (SIGINT),\n"
           " 143  if stopped by SIGTERM,\n"
           " 128+N  if signal N ended it inside a library (134 SIGABRT, 135 SIGBUS,\n"
           "        136 SIGFPE, 139 SIGSEGV); the unfinished output is removed then too.\n" +
           // No address rather than a false one: a packager names the tracker their users reach.
           (std::string(LOSSLESS_REMUX_BUGREPORT).empty()
                ? std::string()
                : std::string("\nReport bugs to: ") + LOSSLESS_REMUX_BUGREPORT + "\n");
}

}  // namespace Ombrix::Tools
