// Read back, then place all or none.

#include "tools/lossless-remux/chain/Finish.h"

#include <algorithm>
#include <filesystem>

extern "C" {
#include <libavformat/avformat.h>
}

namespace Ombrix::Tools {

namespace {

void NoteOnce(std::vector<std::string>& notes, const std::string& what)
{
    if (std::find(notes.begin(), notes.end(), what) == notes.end())
        notes.push_back(what);
}

}  // namespace

void PlaceAll(const std::vector<Output*>& outputs, const Options& options, const std::atomic<bool>& cancel,
              Progress& progress, RemuxResult& result)
{
    result.verifyAsked = options.verify;
    for (Output* output : outputs) {
        Muxer& muxer = *output->muxer;
        output->given.chapters = muxer.Context().nb_chapters;
        if (AVIOContext* written = muxer.OpenWritten()) {
            if (output->log)
                progress.BeginVerify();
            ReadBackResult check = ReadBack(muxer.Path(), written, muxer.FormatName(), output->given,
                                            output->log ? &*output->log : nullptr, cancel);
            progress.Finish();
            for (const std::string& what : check.dropped) {
                NoteOnce(result.dropped, what);
                NoteOnce(result.notKept, what);
            }
            result.mismatch = std::move(check.mismatch);
        } else if (output->log) {
            const bool ownFiles = (muxer.Context().oformat->flags & AVFMT_NOFILE) != 0;
            result.mismatch =
                Mismatch{0, 0, "unreadable",
                         ownFiles ? "the " + std::string(muxer.FormatName()) + " muxer writes files of its own"
                                  : "OUTPUT is a device or FIFO, which cannot be read back"};
        }
        if (result.mismatch) {
            if (outputs.size() > 1 || !result.parts.empty())
                result.mismatch->detail = muxer.Path() + ": " + result.mismatch->detail;
            for (Output* each : outputs)
                each->muxer->Abort();
            return;
        }
    }
    std::size_t placed = 0;
    try {
        for (; placed < outputs.size(); ++placed)
            outputs[placed]->muxer->Commit(options.fsync);
    } catch (const ToolError&) {
        // Complete or absent: the outputs already in place go again.
        for (std::size_t i = 0; i < placed; ++i) {
            std::error_code ignored;
            std::filesystem::remove(outputs[i]->muxer->Path(), ignored);
        }
        throw;
    }
}

}  // namespace Ombrix::Tools
