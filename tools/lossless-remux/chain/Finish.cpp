// Read back, then place all or none.

#include "tools/lossless-remux/chain/Finish.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

extern "C" {
#include <libavformat/avformat.h>
}

namespace Ombrix::Tools {

namespace {

// Compares finished outputs with what was put into them and lets them take their names only if
// they match. ReadBackOne checks an output just written, through its muxer's descriptor or its
// package's playlists, and CompareWithStanding checks a file already at a path against a run that
// only logged its packets. Both answer through result.mismatch, where an empty value means
// success. PlaceOne joins the steps for a single output: read back, report, then place or abort.
void NoteOnce(std::vector<std::string>& notes, const std::string& what)
{
    if (std::find(notes.begin(), notes.end(), what) == notes.end())
        notes.push_back(what);
}

}  // namespace

bool ReadBackOne(Output& output, const Options& options, const std::atomic<bool>& cancel, Progress& progress,
                 RemuxResult& result, const std::string& name)
{
    result.verifyAsked = options.verify;
    Muxer& muxer = *output.muxer;
    // Counted now and not when the output was described, because a join adds each piece's chapters
    // after that.
    output.given.chapters = muxer.Context().nb_chapters;
    if (output.package) {
        // A package: its manifests at its top, then read back through its packager's playlists.
        output.package->Finish(muxer.Context());
        result.package = output.package->Report();
    }
    // Null for a package, which is read through its own playlists, and null as well when the muxer
    // has nothing that can be read back. The second case is a mismatch only if there is a log,
    // that is, packets that were to be compared.
    AVIOContext* written = output.package ? nullptr : muxer.OpenWritten();
    if (output.package || written != nullptr) {
        if (output.log)
            progress.BeginVerify();
        // Runs without a log too: it then compares no packets but still finds what the container
        // did not keep.
        ReadBackResult check = output.package
                                   ? ReadBack(output.package->ReadBackUrl(), nullptr, output.package->ReadBackFormat(),
                                              output.given, output.log ? &*output.log : nullptr, cancel)
                                   : ReadBack(muxer.Path(), written, muxer.FormatName(), output.given,
                                              output.log ? &*output.log : nullptr, cancel);
        progress.Finish();
        // Several outputs or pieces can share one result, so a note already there is not repeated.
        for (const std::string& what : check.dropped) {
            NoteOnce(result.dropped, what);
            NoteOnce(result.notKept, what);
        }
        // The checks run from packets to sync to chapters, each only while nothing has failed, so
        // the first mismatch is the one reported and a later check cannot overwrite it.
        result.mismatch = std::move(check.mismatch);
        // What the streams span as written: each piece in sync with its input, the chapters within.
        for (std::size_t i = 0; output.log && !result.mismatch && i < output.shifts.size(); ++i)
            result.mismatch = SyncMismatch(output.shifts[i].first, output.shifts[i].second);
        if (output.log && !result.mismatch)
            result.mismatch = ChapterMismatch(muxer.Context(), output.writtenEnd);
    } else if (output.log) {
        // AVFMT_NOFILE marks formats whose muxer opens its own files, so there is no single
        // written file to hand back; the message tells this apart from a device or FIFO.
        const bool ownFiles = (muxer.Context().oformat->flags & AVFMT_NOFILE) != 0;
        result.mismatch =
            Mismatch{0, 0, "unreadable",
                     ownFiles ? "the " + std::string(muxer.FormatName()) + " muxer writes files of its own"
                              : "OUTPUT is a device or FIFO, which cannot be read back"};
    }
    if (result.mismatch && !name.empty())
        result.mismatch->detail = name + ": " + result.mismatch->detail;
    return !result.mismatch;
}

bool CompareWithStanding(Output& output, const std::string& path, const std::atomic<bool>& cancel, RemuxResult& result,
                         bool named)
{
    result.verifyAsked = true;
    output.given.chapters = output.muxer->Context().nb_chapters;
    // Only a regular file is this tool's output: a FIFO would hold the read, a link name another file.
    std::error_code error;
    // symlink_status looks at the name itself and does not follow a link. With the error_code form
    // a missing file does not throw but fails the test like any other non-regular one.
    if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(path, error))) {
        result.mismatch = Mismatch{0, 0, "unreadable", "not a regular file"};
        if (named)
            result.mismatch->detail = path + ": " + result.mismatch->detail;
        return false;
    }
    // The muxer serves only to name the format and count the chapters; the file is opened by its
    // path, as no descriptor is passed.
    ReadBackResult check =
        ReadBack(path, nullptr, output.muxer->FormatName(), output.given, output.log ? &*output.log : nullptr, cancel);
    // Without a log nothing was compared: what stands is not known to hold the run's packets.
    if (!check.mismatch && (!check.opened || !output.log))
        check.mismatch = Mismatch{0, 0, "unreadable", "cannot be read back"};
    result.mismatch = std::move(check.mismatch);
    if (result.mismatch && named)
        result.mismatch->detail = path + ": " + result.mismatch->detail;
    return !result.mismatch;
}

void PlaceOne(Output& output, const Options& options, const std::atomic<bool>& cancel, Progress& progress,
              RemuxResult& result, const BeforePlacing& beforePlacing)
{
    if (!ReadBackOne(output, options, cancel, progress, result)) {
        output.muxer->Abort();
        return;
    }
    // Called after the check and before the name is taken, so an exception from it leaves OUTPUT
    // as it was.
    beforePlacing(result);
    if (output.package)
        output.package->Place(options.fsync);
    else
        output.muxer->Commit(options.fsync);
}

}  // namespace Ombrix::Tools
