#pragma once
// Process set-up that differs between systems. The system's calls of the tool live in one file per
// system, PlatformPosix.cpp and PlatformWindows.cpp (which also implement Cancellation.h); the build
// picks one.

#include <cstdint>
#include <string>

namespace Ombrix::Tools {

// Settles the process's time zone before any thread starts, so that no later call re-reads it.
void SettleTimeZone();

// Creates path as a new, empty file; fails when it exists. Mode 0666 less the umask where files have
// modes. Answers 0, or the errno value of the failure.
// reserveBytes, when not 0, is the size the file is expected to reach: where the file system can,
// that much space is allocated beyond its end at once (the size stays 0), which makes writing it
// cheaper than allocating page by page (ext4: a third of the kernel's time per written page).
// Without the reservation (no room, no support, Windows) the file is written as usual.
int CreateNewFile(const std::string& path, std::uint64_t reserveBytes = 0);
// Gives back what a reservation left beyond the file's end, once the file is complete.
void ReleaseReservedSpace(const std::string& path) noexcept;
// This process's id, for file names no other running process picks.
unsigned long ProcessId();

// The file a fatal signal removes (OutputFile's temporary): path, copied; null: none.
void SetFatalSignalCleanup(const char* path);
// SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL (those the system has): remove the cleanup file, print one
// line naming the signal, die of the same signal. Call once, early in main.
void InstallFatalSignalHandlers();

}  // namespace Ombrix::Tools
