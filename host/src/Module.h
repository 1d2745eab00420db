#pragma once
// The operating system's side of loaded modules: plug-in loading, and which module and symbol hold
// a code address (for call stacks). One implementation per platform (ModulePosix.cpp,
// ModuleWindows.cpp); nothing else in the project calls the platform's loader.

#include <string>

namespace Ombrix::Proc::Module {

// The loaded module, or null with reason set to the system's one-line explanation.
void* Load(const std::string& path, std::string& reason);
// The address of an exported function, or null.
void* FindFunction(void* module, const char* name);
// Drops one load of module (not null).
void Unload(void* module) noexcept;
std::string ProgramFolder();
std::string FileName(const std::string& name);
std::string PluginFolderName();

// The symbol that holds a code address, demangled, as the loaded modules' own symbol tables tell
// (no debug information is read); "module+0xOFFSET" when no symbol covers it; empty when no loaded
// module holds the address.
std::string DescribeAddress(const void* address);

}  // namespace Ombrix::Proc::Module
