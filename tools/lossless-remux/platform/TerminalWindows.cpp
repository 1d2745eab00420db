// The console's width on Windows. A console sends no signal when it is resized: the bar keeps the
// width it started with.

#include "tools/lossless-remux/platform/Terminal.h"

#include <windows.h>

namespace Ombrix::Tools {

int StderrColumns()
{
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info))
        return 0;
    return info.srWindow.Right - info.srWindow.Left + 1;
}

bool TerminalResized()
{
    return false;
}

}  // namespace Ombrix::Tools
