#pragma once
// What the host library asks of the operating system, answered once per system: PlatformPosix.cpp
// (dladdr) and PlatformWindows.cpp (the loaded module's export table). The build picks one.

#include <string>

namespace Ombrix::Platform {

// The symbol that holds a code address, demangled, as the loaded modules' own symbol tables tell
// (no debug information is read); "module+0xOFFSET" when no symbol covers it; empty when no loaded
// module holds the address.
std::string DescribeCodeAddress(const void* address);

}  // namespace Ombrix::Platform
