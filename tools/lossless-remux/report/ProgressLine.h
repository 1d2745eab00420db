#pragma once
// One --progress=json line (docs/progress.schema.json), written by a run and read back by the batch
// that runs it: the batch hands on only what parses as such a line, for the file that child runs,
// and writes it anew, so no other text of a child's stderr can pass for progress.

#include <cstdint>
#include <optional>
#include <string>

namespace Ombrix::Tools {

struct ProgressLine {
    std::string input;  // the exact name (its *_bytes form when it is not UTF-8)
    bool verifying = false;
    double position = 0;             // seconds from the input's start
    std::optional<double> duration;  // seconds; none when the input states none
    std::uint64_t packets = 0;
    std::uint64_t bytes = 0;
};

// The line, newline included: {"input": ..., "phase": ..., "position": ..., "duration": ..., "packets": ..., "bytes": ...}
std::string ProgressJson(const ProgressLine& line);

// The line text holds (without its newline), when it is one strict JSON object with the fields of a
// progress line and no others, each once and of its type; else none.
std::optional<ProgressLine> ReadProgressJson(const std::string& text);

// What a batch hands on of a line its child printed for input: the line written anew when text
// (up to its newline) is a progress line of that input; else none.
std::optional<std::string> ProgressLineOf(const std::string& text, const std::string& input);

}  // namespace Ombrix::Tools
