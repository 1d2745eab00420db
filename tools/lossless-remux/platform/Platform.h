#pragma once
// Process set-up that differs between systems. The system's calls of the tool live in one file per
// system, PlatformPosix.cpp and PlatformWindows.cpp (which also implement Cancellation.h); the build
// picks one.

#include <string>

namespace Ombrix::Tools {

// Settles the process's time zone before any thread starts, so that no later call re-reads it.
void SettleTimeZone();

// Creates path as a new, empty file; fails when it exists. Mode 0666 less the umask where files have
// modes. Answers 0, or the errno value of the failure.
int CreateNewFile(const std::string& path);
// This process's id, for file names no other running process picks.
unsigned long ProcessId();

// The file a fatal signal removes (OutputFile's temporary): path, copied; null: none.
void SetFatalSignalCleanup(const char* path);
// SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL (those the system has): remove the cleanup file, print one
// line naming the signal, die of the same signal. Call once, early in main.
void InstallFatalSignalHandlers();

}  // namespace Ombrix::Tools
