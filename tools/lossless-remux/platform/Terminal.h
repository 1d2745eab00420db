#pragma once
// The terminal stderr shows, as the progress bar needs it: its width, and whether it changed since
// the bar was last drawn (TerminalPosix.cpp, TerminalWindows.cpp).

namespace Ombrix::Tools {

// The columns of the terminal stderr is on; 0 when it is none or does not say.
int StderrColumns();

// From the first call on, a change of the terminal's size is noted (POSIX: SIGWINCH, whose handler
// only sets a flag); answers whether one came since the last call. Windows: never (the width is
// the one the bar started with).
bool TerminalResized();

}  // namespace Ombrix::Tools
