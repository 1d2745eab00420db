// dlopen and friends; dladdr.

#include "host/src/Module.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <cstdio>

#include <boost/core/demangle.hpp>

namespace Ombrix::Proc::Module {

void* Load(const std::string& path, std::string& reason)
{
    // RTLD_LOCAL: the plug-in's own symbols stay its own; it reaches the host through the host's
    // libraries. RTLD_NOW: a missing symbol fails here, not in the middle of a run.
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
        const char* text = dlerror();
        reason = text != nullptr ? text : "unknown reason";
    }
    return module;
}

void* FindFunction(void* module, const char* name)
{
    return dlsym(module, name);
}

void Unload(void* module) noexcept
{
    dlclose(module);
}

std::string ProgramFolder()
{
    char self[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0)
        return {};
    std::string folder(self, static_cast<std::size_t>(length));
    folder.erase(folder.rfind('/') + 1);
    return folder;
}

std::string FileName(const std::string& name)
{
    return "lib" + name + ".so";
}

std::string PluginFolderName()
{
    return "../lib/";
}

std::string DescribeAddress(const void* address)
{
    Dl_info info{};
    if (dladdr(address, &info) == 0)
        return {};
    if (info.dli_sname != nullptr)
        return boost::core::demangle(info.dli_sname);
    if (info.dli_fname == nullptr)
        return {};
    // No exported symbol covers the address: name the library and the offset inside it.
    std::string module = info.dli_fname;
    const std::size_t slash = module.rfind('/');
    if (slash != std::string::npos)
        module.erase(0, slash + 1);
    char offset[32];
    std::snprintf(
        offset, sizeof offset, "+0x%zx",
        static_cast<std::size_t>(static_cast<const char*>(address) - static_cast<const char*>(info.dli_fbase)));
    return module + offset;
}

}  // namespace Ombrix::Proc::Module
