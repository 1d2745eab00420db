// The POSIX half of the host's system calls.

#include "host/src/Platform.h"

#include <dlfcn.h>

#include <cstdio>

#include <boost/core/demangle.hpp>

namespace Ombrix::Platform {

std::string DescribeCodeAddress(const void* address)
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
    std::snprintf(offset, sizeof offset, "+0x%zx",
                  static_cast<std::size_t>(static_cast<const char*>(address) - static_cast<const char*>(info.dli_fbase)));
    return module + offset;
}

}  // namespace Ombrix::Platform
