// A split's parts in a hidden folder beside OUTPUT until they all take their names (Windows: by
// name; the folder is made with exclusive create, so a name planted in advance is never used).

#include "tools/lossless-remux/platform/PartFolder.h"

#include <cstdio>
#include <filesystem>
#include <random>
#include <system_error>
#include <vector>

#include "tools/lossless-remux/report/Failure.h"

namespace Ombrix::Tools {

namespace fs = std::filesystem;

struct PartFolder::State {
    fs::path folder;  // the hidden one
    struct Part {
        fs::path inFolder;
        fs::path older;  // where the file it replaces waits
        std::string name;
        bool movedOlder = false;
        bool placed = false;
    };
    std::vector<Part> parts;
    bool committed = false;

    void Undo() noexcept
    {
        for (auto part = parts.rbegin(); part != parts.rend(); ++part) {
            std::error_code ignored;
            if (part->movedOlder)
                fs::rename(part->older, part->name, ignored);
            else if (part->placed)
                fs::remove(part->name, ignored);
            part->movedOlder = part->placed = false;
        }
    }
};

PartFolder::PartFolder(const std::string& output) : state(std::make_unique<State>())
{
    const fs::path path(output);
    const fs::path parent = path.has_parent_path() ? path.parent_path() : fs::path(".");
    std::mt19937_64 generator{std::random_device{}()};
    constexpr int ATTEMPTS = 64;
    std::error_code error;
    for (int attempt = 0; attempt < ATTEMPTS; ++attempt) {
        char random[17];
        std::snprintf(random, sizeof random, "%016llx", static_cast<unsigned long long>(generator()));
        const fs::path candidate = parent / ("." + path.filename().string() + "." + random + ".part");
        if (fs::create_directory(candidate, error)) {
            state->folder = candidate;
            return;
        }
        if (error)
            break;
    }
    throw ToolError(output + ": cannot create: " + (error ? error.message() : std::string("no free name")));
}

PartFolder::~PartFolder()
{
    if (!state->committed)
        state->Undo();
    std::error_code ignored;
    fs::remove_all(state->folder, ignored);
}

std::string PartFolder::PathOf(std::size_t number) const
{
    return (state->folder / std::to_string(number)).string();
}

void PartFolder::Finished(std::size_t number, const std::string& name)
{
    State::Part part;
    part.inFolder = state->folder / std::to_string(number);
    part.older = state->folder / (std::to_string(number) + ".older");
    part.name = name;
    state->parts.push_back(std::move(part));
}

void PartFolder::PlaceAll(bool sync)
{
    for (State::Part& part : state->parts) {
        std::error_code error;
        const fs::file_status older = fs::symlink_status(part.name, error);
        error.clear();  // a free name answers not_found with an error too; a real one recurs below
        // Only files are replaced: a folder put at a part's name meanwhile fails the set.
        if (fs::is_directory(older))
            error = std::make_error_code(std::errc::is_a_directory);
        else if (fs::exists(older)) {
            fs::rename(part.name, part.older, error);
            part.movedOlder = !error;
        }
        if (!error) {
            fs::rename(part.inFolder, part.name, error);
            part.placed = !error;
        }
        if (error) {
            state->Undo();
            throw ToolError(part.name + ": cannot replace: " + error.message());
        }
    }
    state->committed = true;
    // Windows flushes files only (SyncPath): each part's data were flushed as it was finished.
    static_cast<void>(sync);
}

}  // namespace Ombrix::Tools
