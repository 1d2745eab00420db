// The cuts of a run, as JSON and as summary lines.

#include "tools/lossless-remux/report/Cuts.h"

#include <cstdio>

#include "tools/lossless-remux/report/Json.h"
#include "tools/lossless-remux/report/PlainText.h"
#include "tools/lossless-remux/report/Report.h"

namespace Ombrix::Tools {

namespace {

// Renders the figures of finished CutReports, as JSON for programs and as indented lines for
// people. Nothing is computed or checked here: both forms read the same fields, so they agree as
// long as the caller filled the report consistently. A time that is not set becomes null in the
// JSON, while the text leaves its phrase out. PlanJson wraps the same array that CutsJson returns,
// so a plan and a report describe a cut alike.
std::string Optional(const std::optional<double>& seconds)
{
    return seconds ? SecondsJson(*seconds) : "null";
}

}  // namespace

std::string CutsJson(const std::vector<CutReport>& cuts)
{
    return JsonList(cuts, [](const CutReport& cut) {
        // Depends on exactPossible, not on whether the run cut exactly, so a copy still tells what
        // an exact cut would give. The offset is 0 where both audio and video exist, because an
        // exact cut starts them together, and null otherwise.
        const std::string exact =
            cut.exactPossible
                ? "{\"start_seconds\": " + SecondsJson(cut.startFrame) + ", \"end_seconds\": " + Optional(cut.end) +
                      ", \"hidden_pictures\": " + std::to_string(cut.hidden) +
                      ", \"hidden_past_end_pictures\": " + std::to_string(cut.pastEnd) +
                      ", \"av_offset_seconds\": " + (cut.copyOffset ? SecondsJson(0) : "null") + "}"
                : std::string("null");
        // Both objects carry the same end and the same pastEnd count; the copy shows those
        // pictures, the exact cut hides them.
        return "{" + JsonNameFields("output", cut.output) + ", \"start_asked_seconds\": " + Optional(cut.askedStart) +
               ", \"end_asked_seconds\": " + Optional(cut.askedEnd) + ", \"mode\": \"" +
               (cut.exact ? "exact" : "copy") + "\", \"copy\": {\"start_seconds\": " + SecondsJson(cut.keyFrame) +
               ", \"end_seconds\": " + Optional(cut.end) + ", \"past_end_pictures\": " + std::to_string(cut.pastEnd) +
               ", \"av_offset_seconds\": " + Optional(cut.copyOffset) + "}, \"exact\": " + exact + "}";
    });
}

std::string CutsText(const std::vector<CutReport>& cuts)
{
    std::string text;
    // Receives only numbers with short fixed words. The output name and the refusal, whose length
    // has no limit, are appended to text directly and so cannot be cut off at 256 bytes.
    char line[256];
    for (const CutReport& cut : cuts) {
        text += "  cut (" + Printable(cut.output) + "):";
        if (cut.askedStart) {
            std::snprintf(line, sizeof line, " --start %.3f", *cut.askedStart);
            text += line;
        }
        if (cut.askedEnd) {
            std::snprintf(line, sizeof line, " --end %.3f", *cut.askedEnd);
            text += line;
        }
        text += cut.exact ? " (exact)\n" : "\n";
        // Both formats take exactly one double, so the same argument serves either.
        std::snprintf(line, sizeof line,
                      cut.video ? "    copy:  from the key frame at %.3f s" : "    copy:  from %.3f s", cut.keyFrame);
        text += line;
        if (cut.end) {
            std::snprintf(line, sizeof line, " to %.3f s", *cut.end);
            text += line;
            if (cut.video)
                text += " (" + Counted(cut.pastEnd, "picture") + " past the end shown)";
        }
        if (cut.copyOffset) {
            // The sign is always printed: +0.021 means that the audio starts 21 ms after the
            // video, -0.005 that it starts 5 ms before.
            std::snprintf(line, sizeof line, "; audio %+.3f s from the video", *cut.copyOffset);
            text += line;
        }
        text += "\n";
        if (cut.exactPossible) {
            std::snprintf(line, sizeof line, "    exact: from %.3f s", cut.startFrame);
            text += line;
            if (cut.end) {
                std::snprintf(line, sizeof line, " to %.3f s", *cut.end);
                text += line;
            }
            if (cut.video) {
                // Must be filled before the next statement appends it after the count; the buffer
                // is then reused for the pictures after the end.
                std::snprintf(line, sizeof line, " from %.3f s carried and hidden by the edit list", cut.keyFrame);
                text += " (" + Counted(cut.hidden, "picture") + line;
                if (cut.pastEnd > 0) {
                    std::snprintf(line, sizeof line, ", %u after the end", cut.pastEnd);
                    text += line;
                }
                text += cut.copyOffset ? "; audio +0.000 s)\n" : ")\n";
            } else {
                text += " (the audio before and after hidden by the edit list, to the sample)\n";
            }
        } else {
            // The reason appears only in this form; the JSON has a bare null for it. A caller that
            // leaves exactPossible false has to set exactRefused, or the line ends without a
            // cause.
            text += "    exact: " + cut.exactRefused + "\n";
        }
    }
    return text;
}

std::string PlanJson(const std::string& input, const std::string& output, const std::vector<CutReport>& cuts)
{
    // The brace added here closes the object that the envelope's text opens.
    return JsonEnvelope(input, output) + ", \"plan\": " + CutsJson(cuts) + "}";
}

}  // namespace Ombrix::Tools
