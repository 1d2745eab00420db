#pragma once
// A split's parts between their end and their names. Each finished part waits closed in a private
// folder beside OUTPUT (PartFolder, platform/PartFolder.h: made as a NewFile there, with the
// guarantee a single output has), which holds no descriptor of it (thousands of parts within a few
// descriptors, and memory that does not grow with them); once every part is finished they take
// their names together. An older file a part replaces is kept in that folder until every part has
// its name, and put back when any part fails to take its own, or when a fatal signal the process
// handles comes in that phase. What SIGKILL can leave then is PartFolder.h's and the README's.

#include <cstddef>
#include <memory>
#include <string>

#include "tools/lossless-remux/platform/PartFolder.h"

namespace Ombrix::Tools {

class StagedParts {
public:
    explicit StagedParts(std::string output) : output(std::move(output)) {}
    StagedParts(const StagedParts&) = delete;
    StagedParts& operator=(const StagedParts&) = delete;

    // The path part number (from 1) is written at; the private folder is made with the first.
    // Throws ToolError when it cannot be made.
    std::string StagingPath(std::size_t number);
    // Part number is complete at its staging path.
    void Staged(std::size_t number);
    // Every staged part its name, or none (then each older file back where it was); sync (--fsync):
    // OUTPUT's folder flushed after. Throws ToolError naming the part that could not take its name.
    // Destroying the object removes every part not placed (an interruption, an error, a mismatch).
    void PlaceAll(bool sync);

private:
    std::string output;
    std::unique_ptr<PartFolder> folder;
    std::size_t staged = 0;
};

// OUTPUT's name for part number (from 1): "dir/out.mkv" -> "dir/out-001.mkv".
std::string PartPath(const std::string& output, std::size_t number);

}  // namespace Ombrix::Tools
