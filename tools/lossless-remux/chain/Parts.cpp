// Placing a split's parts together, keeping what they replace until all have their names.

#include "tools/lossless-remux/chain/Parts.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "tools/lossless-remux/report/Failure.h"

namespace Ombrix::Tools {

namespace fs = std::filesystem;

namespace {

// C's rename: within one folder, and where the name it takes is free (an older part was moved
// aside first), it is the same on every system.
void Rename(const std::string& from, const std::string& to, const std::string& part)
{
    if (std::rename(from.c_str(), to.c_str()) != 0)
        throw ToolError(part + ": cannot replace: " + std::generic_category().message(errno));
}

}  // namespace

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

StagedParts::StagedParts(std::string output)
    : output(std::move(output)), token(std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()))
{
}

StagedParts::~StagedParts()
{
    for (const std::size_t number : staged) {
        std::error_code ignored;
        fs::remove(StagingPath(number), ignored);
    }
}

std::string StagedParts::HiddenPath(std::size_t number, const char* what) const
{
    const fs::path part(PartPath(output, number));
    return (part.parent_path() / ("." + part.filename().string() + "." + token + "." + what + ".part")).string();
}

std::string StagedParts::StagingPath(std::size_t number) const
{
    return HiddenPath(number, "new");
}

void StagedParts::PlaceAll()
{
    // Only files are replaced: a folder of a part's name fails the split before any part is placed.
    for (const std::size_t number : staged) {
        std::error_code error;
        if (fs::is_directory(fs::symlink_status(PartPath(output, number), error)))
            throw ToolError(PartPath(output, number) + ": is a folder; a part's name must be free or a file");
    }
    // Per part placed so far: whether an older file was moved aside for it.
    std::vector<bool> keptOlder;
    try {
        for (const std::size_t number : staged) {
            const std::string name = PartPath(output, number);
            std::error_code error;
            const bool older = fs::exists(fs::symlink_status(name, error));
            if (older)
                Rename(name, HiddenPath(number, "older"), name);
            keptOlder.push_back(older);
            Rename(StagingPath(number), name, name);
        }
    } catch (const ToolError&) {
        // Back as it was: each placed part goes, each older file returns to its name.
        for (std::size_t i = 0; i < keptOlder.size(); ++i) {
            const std::size_t number = staged[i];
            std::error_code ignored;
            if (keptOlder[i])
                std::rename(HiddenPath(number, "older").c_str(), PartPath(output, number).c_str());
            else if (i + 1 < keptOlder.size() || !fs::exists(StagingPath(number), ignored))
                fs::remove(PartPath(output, number), ignored);
        }
        throw;
    }
    for (std::size_t i = 0; i < staged.size(); ++i) {
        std::error_code ignored;
        if (keptOlder[i])
            fs::remove(HiddenPath(staged[i], "older"), ignored);
    }
    staged.clear();
}

}  // namespace Ombrix::Tools
