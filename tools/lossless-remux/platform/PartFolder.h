#pragma once
// Where a split's finished parts wait for their names, with the same guarantee a single output has
// (NewFile, Platform.h): each part is a NewFile made inside a private folder beside OUTPUT, so that
// no one else can put, swap or remove a part between its end and its name, and every part takes
// its name from there, by a rename that cannot be redirected.
//
// POSIX: the folder ".NAME.RANDOM.part" (NAME: OUTPUT's name) is made by this process with mode
// 0700 and held by its descriptor; parts are made in it through that descriptor (/proc/self/fd/N;
// by the folder's name only where there is no /proc). A regular older file a part replaces hands the part its mode (and its
// owner and group where the process may set them), and is moved into the folder first (kept
// there until every part has its name) and moved back if any part fails to take its own. A fatal
// signal the process handles (InstallFatalSignalHandlers) undoes the set as a failure does: while
// the parts take their names, each older file goes back to its name (which removes the new part
// there) and each new part that replaced nothing is removed; at any time before, the finished parts
// and the folder go. Only SIGKILL (or a power cut) can leave the folder behind, holding finished
// parts or, while the parts take their names, older files set aside: each complete, none at a
// part's name but the new parts already placed.
//
// Windows: the folder is a hidden ".NAME.RANDOM.part" beside OUTPUT, made with exclusive create,
// and the same moves are made by name; a fatal signal leaves it as SIGKILL does.
//
// One PartFolder exists at a time (one split per process). Not thread-safe: the thread of the split
// makes every call.

#include <cstddef>
#include <memory>
#include <string>

namespace Ombrix::Tools {

class PartFolder {
public:
    // Makes the private folder beside output. Throws ToolError ("OUTPUT: cannot create: ...").
    explicit PartFolder(const std::string& output);
    PartFolder(const PartFolder&) = delete;
    PartFolder& operator=(const PartFolder&) = delete;
    // Removes every part that did not take its name, then the folder. After a PlaceAll that
    // succeeded, only the older files it replaced were left: they go too.
    ~PartFolder();

    // The path NewFile makes part number (from 1) at: inside the folder, reached through its
    // descriptor where the system can.
    std::string PathOf(std::size_t number) const;
    // Part number is complete in the folder (NewFile::Place on PathOf(number)); at PlaceAll it takes
    // name, a path in OUTPUT's folder.
    void Finished(std::size_t number, const std::string& name);
    // Every finished part its name, in the order they finished, or none: then every older file is
    // back at its name. sync (--fsync): OUTPUT's folder is flushed once every part has its name (the
    // parts' data were flushed as each was finished). Throws ToolError naming the part that could
    // not take its name ("NAME: cannot replace: ..."), the folder as it was.
    void PlaceAll(bool sync);

    // The platform file's (the fatal-signal handler reads it too).
    struct State;

private:
    std::unique_ptr<State> state;
};

// For the fatal-signal handler alone (async-signal-safe): undoes the live PartFolder's set as its
// comment says; true when there was one whose parts had not all taken their names (none of them is
// written then).
bool UndoPartsOnFatalSignal() noexcept;

}  // namespace Ombrix::Tools
