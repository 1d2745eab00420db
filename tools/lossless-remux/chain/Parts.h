#pragma once
// A split's parts between their end and their names. Each finished part is placed under a hidden
// name in OUTPUT's folder, which closes its descriptor (thousands of parts within a few
// descriptors, and memory that does not grow with them); once every part is finished they take
// their names together. An older file a part replaces is kept under a hidden name until every part
// has its name, and put back when any part fails to take its own. What is left when the process is
// killed (SIGKILL, or a fault) in that phase: the hidden ".NAME-001.EXT.*.part" names, beside the
// parts or the older files, as the README says.

#include <cstddef>
#include <string>
#include <vector>

namespace Ombrix::Tools {

class StagedParts {
public:
    explicit StagedParts(std::string output);
    StagedParts(const StagedParts&) = delete;
    StagedParts& operator=(const StagedParts&) = delete;
    // Removes every part not placed (an interruption, an error, a mismatch).
    ~StagedParts();

    // The hidden name part number (from 1) is written under.
    std::string StagingPath(std::size_t number) const;
    // Part number is complete under its hidden name.
    void Staged(std::size_t number) { staged.push_back(number); }
    // Every staged part its name, or none (then each older file back where it was). Throws
    // ToolError naming the part that could not take its name.
    void PlaceAll();

private:
    std::string HiddenPath(std::size_t number, const char* what) const;

    std::string output;
    std::string token;  // tells this run's hidden names from another's
    std::vector<std::size_t> staged;
};

// OUTPUT's name for part number (from 1): "dir/out.mkv" -> "dir/out-001.mkv".
std::string PartPath(const std::string& output, std::size_t number);

}  // namespace Ombrix::Tools
