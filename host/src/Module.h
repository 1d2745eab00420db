#pragma once
// The operating system's side of plug-in loading. One implementation per platform (ModulePosix.cpp
// here); nothing else in the project calls the platform's loader.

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

}  // namespace Ombrix::Proc::Module
