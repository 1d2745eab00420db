#pragma once
// The one finish of every job: each finished output read back once through its own descriptor
// (what its container did not keep of what it was given; with --verify every packet), then all of
// them take their names, or none does.

#include <atomic>
#include <vector>

#include "tools/lossless-remux/chain/Output.h"
#include "tools/lossless-remux/report/Progress.h"

namespace Ombrix::Tools {

// Reads output (finished: Muxer::Finish) back; false on a mismatch, answered in result (with name
// in front of it when given: one of several parts).
bool ReadBackOne(Output& output, const Options& options, const std::atomic<bool>& cancel, Progress& progress,
                 RemuxResult& result, const std::string& name = {});
// --skip-existing --verify: output (logOnly, its muxer never opened, so that nothing is written)
// compared with the file that stands at path, as ReadBackOne compares a new one; false when it
// differs or cannot be read, answered in result (with path in front of it when named is set).
bool CompareWithStanding(Output& output, const std::string& path, const std::atomic<bool>& cancel, RemuxResult& result,
                         bool named);
// output is finished (Muxer::Finish): read back, then handed with result to beforePlacing, then
// given its name. A mismatch is answered in result, the output then removed (beforePlacing is not
// called); a failure to place it, or what beforePlacing throws, throws with OUTPUT as it was. (A
// split's parts are placed together: Parts.h.)
void PlaceOne(Output& output, const Options& options, const std::atomic<bool>& cancel, Progress& progress,
              RemuxResult& result, const BeforePlacing& beforePlacing);

}  // namespace Ombrix::Tools
