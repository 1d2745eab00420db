// LoadLibraryW and friends; the export tables of the loaded modules.

#include "host/src/Module.h"

#include <windows.h>

#include <cstdint>
#include <cstdio>

#include <boost/core/demangle.hpp>

namespace Ombrix::Proc::Module {

namespace {

// Paths are UTF-8 everywhere else in the project; Windows takes them as UTF-16.
std::wstring Wide(const std::string& text)
{
    if (text.empty())
        return {};
    const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), length);
    return wide;
}

std::string Narrow(const wchar_t* text, int length)
{
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
    std::string narrow(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, length, narrow.data(), size, nullptr, nullptr);
    return narrow;
}

// The system's one-line text for an error code, without its line end.
std::string SystemMessage(DWORD code)
{
    wchar_t* buffer = nullptr;
    const DWORD length =
        FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, code, 0, reinterpret_cast<LPWSTR>(&buffer), 0, nullptr);
    std::string text = length > 0 ? Narrow(buffer, static_cast<int>(length)) : std::string();
    LocalFree(buffer);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.'))
        text.pop_back();
    return text.empty() ? "error " + std::to_string(code) : text;
}

std::string ModuleName(HMODULE module)
{
    char path[MAX_PATH];
    const DWORD length = GetModuleFileNameA(module, path, sizeof path);
    if (length == 0 || length >= sizeof path)
        return "?";
    std::string name(path, length);
    const std::size_t separator = name.find_last_of("\\/");
    if (separator != std::string::npos)
        name.erase(0, separator + 1);
    return name;
}

// The exported function with the highest address at or below rva, from the module's export
// directory; null when none is.
const char* NearestExport(const unsigned char* base, std::uintptr_t rva, std::uintptr_t* exportRva)
{
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    if (dos->e_magic != IMAGE_DOS_SIGNATURE)
        return nullptr;
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    if (nt->Signature != IMAGE_NT_SIGNATURE)
        return nullptr;
    const IMAGE_DATA_DIRECTORY& entry = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
    if (entry.VirtualAddress == 0 || entry.Size == 0)
        return nullptr;
    const auto* directory = reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(base + entry.VirtualAddress);
    const auto* functions = reinterpret_cast<const DWORD*>(base + directory->AddressOfFunctions);
    const auto* names = reinterpret_cast<const DWORD*>(base + directory->AddressOfNames);
    const auto* ordinals = reinterpret_cast<const WORD*>(base + directory->AddressOfNameOrdinals);
    const char* best = nullptr;
    for (DWORD i = 0; i < directory->NumberOfNames; ++i) {
        const DWORD function = functions[ordinals[i]];
        // A forwarder's address points into the export directory itself, not at code.
        if (function >= entry.VirtualAddress && function < entry.VirtualAddress + entry.Size)
            continue;
        if (function <= rva && (best == nullptr || function > *exportRva)) {
            best = reinterpret_cast<const char*>(base + names[i]);
            *exportRva = function;
        }
    }
    return best;
}

}  // namespace

void* Load(const std::string& path, std::string& reason)
{
    std::wstring wide = Wide(path);
    for (wchar_t& c : wide)
        if (c == L'/')
            c = L'\\';
    // A full path: the plug-in's own DLLs are looked for in its folder first, as beside a program.
    const bool absolute = wide.size() > 2 && (wide[1] == L':' || (wide[0] == L'\\' && wide[1] == L'\\'));
    // No message box for a missing dependency: the failure is reported, not shown.
    DWORD previousMode = 0;
    SetThreadErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX, &previousMode);
    HMODULE module = LoadLibraryExW(wide.c_str(), nullptr, absolute ? LOAD_WITH_ALTERED_SEARCH_PATH : 0);
    const DWORD error = GetLastError();
    SetThreadErrorMode(previousMode, nullptr);
    if (module == nullptr)
        reason = SystemMessage(error);
    return module;
}

void* FindFunction(void* module, const char* name)
{
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(module), name));
}

void Unload(void* module) noexcept
{
    FreeLibrary(static_cast<HMODULE>(module));
}

std::string ProgramFolder()
{
    wchar_t self[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, self, MAX_PATH);
    if (length == 0 || length >= MAX_PATH)
        return {};
    std::string folder = Narrow(self, static_cast<int>(length));
    const std::size_t separator = folder.find_last_of("\\/");
    if (separator == std::string::npos)
        return {};
    folder.erase(separator + 1);
    return folder;
}

std::string FileName(const std::string& name)
{
    return name + ".dll";
}

std::string PluginFolderName()
{
    return {};
}

std::string DescribeAddress(const void* address)
{
    HMODULE module = nullptr;
    if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            static_cast<LPCSTR>(address), &module))
        return {};
    const auto* base = reinterpret_cast<const unsigned char*>(module);
    const auto rva = static_cast<std::uintptr_t>(static_cast<const unsigned char*>(address) - base);
    // PE symbols carry no size: the nearest export below is named with the distance from it, in
    // the debuggers' "module!symbol+0xOFFSET" notation, so that it is never taken for a hit.
    std::uintptr_t exportRva = 0;
    char offset[32];
    if (const char* name = NearestExport(base, rva, &exportRva)) {
        std::snprintf(offset, sizeof offset, "+0x%lx", static_cast<unsigned long>(rva - exportRva));
        return ModuleName(module) + "!" + boost::core::demangle(name) + offset;
    }
    std::snprintf(offset, sizeof offset, "+0x%lx", static_cast<unsigned long>(rva));
    return ModuleName(module) + offset;
}

}  // namespace Ombrix::Proc::Module
