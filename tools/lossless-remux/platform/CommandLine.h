#pragma once
// A Windows program gets its arguments as one command line, which its C runtime splits again: to
// start a child with given arguments, each is quoted so that the split gives it back unchanged.
// Plain text work, so it is built and tested on every system; PlatformWindows.cpp (batch mode's
// children) and the tests' child processes on Windows use it.

#include <cstddef>
#include <string>

namespace Ombrix::Tools {

// One argument as the C runtime's command-line parser reads it back: left as it is when it needs
// no quotes, else in double quotes with each quote and the backslashes before it escaped.
inline std::string QuoteArgument(const std::string& argument)
{
    if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string::npos)
        return argument;
    std::string quoted = "\"";
    std::size_t backslashes = 0;
    for (const char c : argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        // Backslashes are literal unless a quote follows them.
        quoted.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
        backslashes = 0;
        quoted += c;
    }
    // The closing quote follows: every backslash before it is doubled.
    quoted.append(backslashes * 2, '\\');
    return quoted + "\"";
}

}  // namespace Ombrix::Tools
