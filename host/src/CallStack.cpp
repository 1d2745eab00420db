// The calling thread's call stack as text. Only return addresses are collected and only the
// loaded modules' own symbol tables are consulted (Module.h), never debug information, so that
// building the text costs a few microseconds per frame and a throw stays cheap.

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <string>

#include <boost/config.hpp>
#include <boost/stacktrace/stacktrace.hpp>

#include "host/Exception.h"
#include "host/src/Module.h"

namespace Ombrix {

namespace {

constexpr std::size_t MAX_FRAMES = 64;

}  // namespace

BOOST_NOINLINE std::string GetCallStack()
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
        // The address is spelt out: "%p" differs between C libraries (0x or not, case, width).
        std::snprintf(head, sizeof head, "#%zu 0x%" PRIxPTR, index++, reinterpret_cast<std::uintptr_t>(address));
        text += head;
        const std::string symbol = Proc::Module::DescribeAddress(address);
        if (!symbol.empty()) {
            text += ' ';
            text += symbol;
        }
        text += '\n';
    }
    return text;
}

}  // namespace Ombrix
