#pragma once
// The one finish of every job: each finished output read back once through its own descriptor
// (what its container did not keep of what it was given; with --verify every packet), then all of
// them take their names, or none does.

#include <atomic>
#include <vector>

#include "tools/lossless-remux/chain/Output.h"
#include "tools/lossless-remux/report/Progress.h"

namespace Ombrix::Tools {

// outputs are finished (Muxer::Finish). A mismatch is answered in result, every output then
// removed; a failure to place one throws ToolError, with none of them left in place.
void PlaceAll(const std::vector<Output*>& outputs, const Options& options, const std::atomic<bool>& cancel,
              Progress& progress, RemuxResult& result);

}  // namespace Ombrix::Tools
