// The Windows half of the host's system calls.

#include "host/src/Platform.h"

#include <windows.h>

#include <cstdint>
#include <cstdio>

#include <boost/core/demangle.hpp>

namespace Ombrix::Platform {

namespace {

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

std::string DescribeCodeAddress(const void* address)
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

}  // namespace Ombrix::Platform
