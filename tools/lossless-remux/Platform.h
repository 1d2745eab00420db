#pragma once
// Process set-up that differs between systems. The system's calls of the tool live in one file per
// system, PlatformPosix.cpp and PlatformWindows.cpp (which also implement Cancellation.h); the build
// picks one.

namespace Ombrix::Tools {

// Settles the process's time zone before any thread starts, so that no later call re-reads it.
void SettleTimeZone();

}  // namespace Ombrix::Tools
