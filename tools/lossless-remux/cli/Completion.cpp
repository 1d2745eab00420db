// Writes the bash and zsh completion of lossless-remux from its option table, so the completions
// offer every option and cannot fall behind it: `lossless-remux-completion bash|zsh`. The values an
// option completes to come from the same places its parser reads: FFmpeg's muxers for --format, the
// progress modes and the split forms; a PATH or DIR completes to files or folders.

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

#include "tools/lossless-remux/cli/OptionTable.h"

namespace {

using Ombrix::Tools::OptionDef;
using Ombrix::Tools::OptionTable;

// Prints a completion script to stdout for the shell named by the single argument, built by
// walking the option table once. ValuesOf maps a row to a kind of value and, for Words, to the
// words themselves; Bash and Zsh each put that kind into their shell's syntax, so a new kind needs
// a case in both. The row texts are gathered in strings first and go out in one printf, after
// which main checks that stdout took them.
enum class Values { None, Words, Files, Folders };

struct Completion {
    Values kind = Values::None;
    std::vector<std::string> words;
};

// The iteration starts from a null state, which libavformat moves on itself until it hands back
// null.
std::vector<std::string> MuxerNames()
{
    std::vector<std::string> names;
    void* state = nullptr;
    while (const AVOutputFormat* format = av_muxer_iterate(&state))
        names.emplace_back(format->name);
    // Some names are two muxers' (Matroska's audio-only one is "matroska" too).
    std::sort(names.begin(), names.end());
    // std::unique drops only equal neighbours, so the sort has to come first.
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
}

// Goes by the long name; a name not listed here gets Values::None, even when its option takes a
// value. The word lists are copies of what ParseProgress, ParseSplit and the segment-format row
// accept, so a word added there has to be added here too.
Completion ValuesOf(const OptionDef& def)
{
    const std::string name = def.longName;
    if (name == "format")
        return {Values::Words, MuxerNames()};
    if (name == "progress")
        return {Values::Words, {"auto", "bar", "json", "none"}};
    if (name == "segment-format")
        return {Values::Words, {"fmp4", "ts"}};
    if (name == "split")
        return {Values::Words, {"duration:", "size:", "chapters", "at:"}};
    if (name == "plugin")
        return {Values::Files, {}};
    if (name == "output-dir")
        return {Values::Folders, {}};
    return {};
}

// One space between words and none at the ends, as compgen -W and zsh's (a b) lists split them; a
// word holding a space would come out as two.
std::string Join(const std::vector<std::string>& words)
{
    std::string text;
    for (const std::string& word : words)
        text += (text.empty() ? "" : " ") + word;
    return text;
}

// The first line of an option's help, as a zsh description: no brackets or colons of its own.
std::string Description(const OptionDef& def)
{
    std::string line = def.help.substr(0, def.help.find('\n'));
    // In an _arguments spec a bracket ends the description, a colon parts the fields and a quote
    // closes the shell string, so each becomes a space.
    for (char& c : line)
        if (c == '[' || c == ']' || c == ':' || c == '\'' || c == '\\')
            c = ' ';
    return line;
}

// Builds two texts in one pass: options, the names offered after a dash, and cases, one branch for
// each option that takes a value. An option without a value gets no branch, so the word after it
// completes to option names or files.
void Bash()
{
    std::vector<std::string> options;
    std::string cases;
    for (const OptionDef& def : OptionTable()) {
        options.push_back(std::string("--") + def.longName);
        if (def.shortName != 0)
            options.push_back(std::string("-") + def.shortName);
        if (def.valueName == nullptr)
            continue;
        const Completion values = ValuesOf(def);
        // Either spelling has to find the branch: jobs with its letter j gives --jobs|-j.
        std::string pattern = std::string("--") + def.longName;
        if (def.shortName != 0)
            pattern += std::string("|-") + def.shortName;
        cases += "        " + pattern + ")\n";
        switch (values.kind) {
        case Values::Words:
            cases += "            COMPREPLY=($(compgen -W \"" + Join(values.words) + "\" -- \"$cur\"))\n";
            // When the first match ends in a colon, as duration: does, no space is added, so that
            // the TIME can follow directly.
            cases += "            [[ ${COMPREPLY[0]-} == *: ]] && compopt -o nospace\n";
            break;
        case Values::Files:
            cases += "            compopt -o filenames; COMPREPLY=($(compgen -f -- \"$cur\"))\n";
            break;
        case Values::Folders:
            cases += "            compopt -o filenames; COMPREPLY=($(compgen -d -- \"$cur\"))\n";
            break;
        case Values::None:
            break;
        }
        // Written for Values::None too: the branch then returns without candidates instead of
        // going on to file names.
        cases += "            return ;;\n";
    }
    // The cases fill the first %s and the option names the second; as arguments they are printed
    // as they are, even with a percent sign in them.
    std::printf("# bash completion for lossless-remux, made from its option table (lossless-remux-completion).\n"
                "_lossless_remux()\n"
                "{\n"
                "    local cur=${COMP_WORDS[COMP_CWORD]} prev=\n"
                "    ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}\n"
                "    # --NAME=VALUE: bash splits it at '=' (COMP_WORDBREAKS) into --NAME, = and VALUE.\n"
                "    if [[ $cur == = ]]; then\n"
                "        cur=\n"
                "    elif [[ $prev == = ]] && ((COMP_CWORD > 1)); then\n"
                "        prev=${COMP_WORDS[COMP_CWORD - 2]}\n"
                "    fi\n"
                "    case $prev in\n"
                "%s"
                "    esac\n"
                "    if [[ $cur == -* ]]; then\n"
                "        COMPREPLY=($(compgen -W \"%s\" -- \"$cur\"))\n"
                "        return\n"
                "    fi\n"
                "    compopt -o filenames\n"
                "    COMPREPLY=($(compgen -f -- \"$cur\"))\n"
                "}\n"
                "complete -F _lossless_remux lossless-remux\n",
                cases.c_str(), Join(options).c_str());
}

void Zsh()
{
    std::string arguments;
    for (const OptionDef& def : OptionTable()) {
        const std::string longName = std::string("--") + def.longName;
        const bool repeatable = std::strcmp(def.longName, "map") == 0 || std::strcmp(def.longName, "keep") == 0;
        std::string names;
        // With a letter, quiet gives '(-q --quiet)'{-q,--quiet}'[...]': the braces stand outside
        // the quotes for the shell to expand into two specs, and the list in front keeps zsh from
        // offering one spelling after the other. The last quote stays open until the row is
        // appended below.
        if (def.shortName != 0)
            names = std::string("'(-") + def.shortName + " " + longName + ")'{-" + def.shortName + "," + longName +
                    (def.valueName != nullptr ? "=" : "") + "}'";
        else
            names = std::string("'") + (repeatable ? "*" : "") + longName + (def.valueName != nullptr ? "=" : "");
        std::string argument = names + "[" + Description(def) + "]";
        if (def.valueName != nullptr) {
            const Completion values = ValuesOf(def);
            argument += std::string(":") + def.valueName + ":";
            switch (values.kind) {
            case Values::Words:
                argument += "(" + Join(values.words) + ")";
                break;
            case Values::Files:
                argument += "_files";
                break;
            case Values::Folders:
                argument += "_files -/";
                break;
            case Values::None:
                // A single space as the action tells _arguments that a value is due but has no
                // matches to offer.
                argument += " ";
                break;
            }
        }
        arguments += "  " + argument + "' \\\n";
    }
    std::printf("#compdef lossless-remux\n"
                "# zsh completion for lossless-remux, made from its option table (lossless-remux-completion).\n"
                "_arguments -s -S \\\n"
                "%s"
                "  '*:file:_files'\n",
                arguments.c_str());
}

}  // namespace

int main(int argc, char** argv)
{
    // Any other number of arguments leaves the text empty, which matches neither shell and ends in
    // the usage message.
    const std::string shell = argc == 2 ? argv[1] : "";
    if (shell == "bash")
        Bash();
    else if (shell == "zsh")
        Zsh();
    else {
        std::fprintf(stderr, "usage: lossless-remux-completion bash|zsh\n");
        return 2;
    }
    // Output is buffered, so a full disk may show only at the flush; the exit status keeps a
    // caller from taking a cut-off script for a whole one.
    return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
}
