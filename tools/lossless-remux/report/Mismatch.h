#pragma once
// The first difference --verify found between a finished output and what was written to it: the
// read-back (verify/) makes it, the report and the summary name it. It lives here, with the
// report, so that the report stays the ground every other part of the tool stands on.

#include <cstdint>
#include <string>

namespace Ombrix::Tools {

// Which output stream, which of its packets (from 0), what differs.
struct Mismatch {
    unsigned stream = 0;
    std::uint64_t packet = 0;
    std::string differs;  // "hash", "size", "key flag", "time", "missing packet", "extra packet", "unreadable",
                          // "stated size" (a WAV's header against its length), "sync"
    std::string detail;   // the rest of the one line
};

}  // namespace Ombrix::Tools
