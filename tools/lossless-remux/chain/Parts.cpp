// Placing a split's parts together, keeping what they replace until all have their names.

#include "tools/lossless-remux/chain/Parts.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "tools/lossless-remux/report/Failure.h"

namespace Ombrix::Tools {

namespace fs = std::filesystem;

std::string PartPath(const std::string& output, std::size_t number)
{
    const fs::path path(output);
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, "-%03zu", number);
    // The folder as the user wrote it: a part's name differs from OUTPUT in its file name only
    // (Windows would otherwise join with '\\' behind a folder written with '/').
    const std::string folder = output.substr(0, output.size() - path.filename().string().size());
    return folder + path.stem().string() + suffix + path.extension().string();
}

std::string StagedParts::StagingPath(std::size_t number)
{
    if (!folder)
        folder = std::make_unique<PartFolder>(output);
    return folder->PathOf(number);
}

void StagedParts::Staged(std::size_t number)
{
    folder->Finished(number, PartPath(output, number));
    staged = number;
}

void StagedParts::PlaceAll(bool sync)
{
    if (!folder)
        return;
    // Only files are replaced: a folder of a part's name fails the split before any part is placed.
    for (std::size_t number = 1; number <= staged; ++number) {
        std::error_code error;
        if (fs::is_directory(fs::symlink_status(PartPath(output, number), error)))
            throw ToolError(PartPath(output, number) + ": is a folder; a part's name must be free or a file");
    }
    folder->PlaceAll(sync);
}

}  // namespace Ombrix::Tools
