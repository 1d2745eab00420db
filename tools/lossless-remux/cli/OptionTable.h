#pragma once
// The tool's options as one table: a row names an option, says whether it takes a value, where the
// value goes, whether a batch hands it on to each file's run, and what --help says of it. Parsing,
// batch forwarding, --help and the man page (help2man reads --help) all come from these rows, so they
// cannot disagree. To add an option, add a row (and a field to Options); nothing else.

#include <string>
#include <vector>

#include "tools/lossless-remux/cli/Options.h"

namespace Ombrix::Tools {

// Where --help lists a row, in this order.
enum class OptionSection { Remux, ManyFiles, Information };

// PerFile: part of how one file is remuxed; a batch gives it to every file's run (as
// "--NAME" or "--NAME=VALUE"). Batch: shapes the batch or the report's form; the batch keeps it.
enum class OptionScope { PerFile, Batch };

struct OptionDef {
    const char* longName;   // without the leading "--"
    char shortName;         // 0: none
    const char* valueName;  // nullptr: a flag, which takes no value
    OptionScope scope;
    OptionSection section;
    // Stores the value (a flag's is empty). Throws ToolError with EXIT_USAGE for a bad value; its
    // message starts with "--NAME: ".
    void (*store)(Options& options, const std::string& value);
    // Lines of --help after the option's name; the first is beside it, the rest go under it.
    std::string help;
};

// Every option, in the order --help shows them within a section.
const std::vector<OptionDef>& OptionTable();

}  // namespace Ombrix::Tools
