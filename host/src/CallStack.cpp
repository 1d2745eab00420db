// The calling thread's call stack as text. Only return addresses are collected and only the
// dynamic symbol tables are consulted (dladdr), never debug information, so that building the
// text costs a few microseconds per frame and a throw stays cheap.

#include <dlfcn.h>

#include <cstdio>
#include <string>

#include <boost/core/demangle.hpp>
#include <boost/stacktrace/stacktrace.hpp>

#include "host/Exception.h"

namespace Ombrix {

namespace {

constexpr std::size_t MAX_FRAMES = 64;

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
    std::snprintf(offset, sizeof offset, "+0x%zx",
                  static_cast<std::size_t>(static_cast<const char*>(address) - static_cast<const char*>(info.dli_fbase)));
    return module + offset;
}

}  // namespace

__attribute__((noinline)) std::string GetCallStack()
{
    // Skipping one frame leaves this function out: the innermost line is its caller.
    const boost::stacktrace::stacktrace frames(1, MAX_FRAMES);
    std::string text;
    text.reserve(frames.size() * 64);
    std::size_t index = 0;
    for (const boost::stacktrace::frame& frame : frames) {
        const void* address = frame.address();
        if (address == nullptr)
            continue;
        char head[48];
        std::snprintf(head, sizeof head, "#%zu %p", index++, address);
        text += head;
        const std::string symbol = DescribeAddress(address);
        if (!symbol.empty()) {
            text += ' ';
            text += symbol;
        }
        text += '\n';
    }
    return text;
}

}  // namespace Ombrix
