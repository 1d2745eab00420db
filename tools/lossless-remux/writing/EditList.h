#pragma once
// Edit lists: whether a container writes them, and the end of the one a finished MP4 or MOV has.
//
// An exact cut carries the packets from the key frame before START and hides the pictures before
// START's: the output's 0 is START's picture and what lies before it has negative times, which the
// QuickTime family's muxer (mp4, mov, 3gp, ...) turns into an edit list that skips them. It asks
// the muxer itself (its edit-list option), not its name. The muxer makes each edit last to the
// end of the track's last packet in decoding order; an exact end shortens it afterwards.

#include <cstdint>
#include <optional>
#include <vector>

struct AVOutputFormat;

namespace Ombrix::Tools {

class NewFile;

bool WritesEditLists(const AVOutputFormat& format);

// In the finished QuickTime-family file, each track i (in the order written, the streams' order)
// with a length in seconds[i] is presented no longer than that from the edit list's start: its
// last edit shortened, the track's and the movie's durations with it (an infinite length only
// asks that the track have an edit list). Tracks without a length, and those past the list (a
// chapter track), keep theirs. Answers false, changing nothing, when the file holds no movie box it
// can read, is fragmented (its fragments would be shown past the edit lists), or a track with a
// length has no edit list.
bool EndEditLists(NewFile& file, const std::vector<std::optional<double>>& seconds);

}  // namespace Ombrix::Tools
