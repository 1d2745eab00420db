// A split's parts in a private folder until they all take their names; the undo that a failure and
// the fatal-signal handler share.

#include "tools/lossless-remux/platform/PartFolder.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <vector>

#include "tools/lossless-remux/platform/CleanupPosix.h"
#include "tools/lossless-remux/report/Failure.h"

namespace Ombrix::Tools {

namespace {

// A part's entry: its name in OUTPUT's folder and the new file's identity, so that the undo removes
// only the file this run placed there.
struct Entry {
    std::size_t number;
    char name[NAME_MAX + 1];
    dev_t device;
    ino_t inode;
};

// The names inside the folder: "N" (the new part), "N.older" (what it replaced), written without
// the C library's formatting so that the signal handler can make them too.
void NameOf(std::size_t number, bool older, char (&out)[32]) noexcept
{
    char digits[24];
    int length = 0;
    do {
        digits[length++] = static_cast<char>('0' + number % 10);
        number /= 10;
    } while (number > 0);
    int at = 0;
    while (length > 0)
        out[at++] = digits[--length];
    for (const char* suffix = older ? ".older" : ""; *suffix != '\0'; ++suffix)
        out[at++] = *suffix;
    out[at] = '\0';
}

bool Exists(int at, const char* name) noexcept
{
    struct stat found {};
    return fstatat(at, name, &found, AT_SYMLINK_NOFOLLOW) == 0;
}

std::string ErrnoText(int code)
{
    return AvErrorText(-code);
}

}  // namespace

// What the handler reads is written before it is published: highest only grows, entries are
// complete before placing leaves 0 and never change after, and the State outlives live.
struct PartFolder::State {
    std::string output;
    int folder = -1;  // OUTPUT's
    int privateFolder = -1;
    char privateName[NAME_MAX + 1] = {};
    struct stat privateIdentity {};
    std::string throughDescriptor;        // "/proc/self/fd/N", or the folder's path where there is no /proc
    std::vector<Entry> entries;           // in the order the parts finished
    std::vector<std::string> paths;       // the same parts' names as given, for messages
    std::atomic<std::size_t> highest{0};  // the largest part number made in the folder
    std::atomic<std::size_t> placing{0};  // parts [0, placing) of entries may have moved
    std::atomic<bool> committed{false};   // every part has its name: only older files are left
    std::atomic<bool> entriesReady{false};

    // Parts [0, placing) back as they were: each older file at its name again (which replaces the
    // new part there), each placed part that replaced nothing removed if it is still this run's.
    void Undo(std::size_t count) const noexcept
    {
        for (std::size_t i = count; i-- > 0;) {
            const Entry& entry = entries[i];
            char newName[32];
            char olderName[32];
            NameOf(entry.number, false, newName);
            NameOf(entry.number, true, olderName);
            if (Exists(privateFolder, olderName)) {
                renameat(privateFolder, olderName, folder, entry.name);
            } else if (!Exists(privateFolder, newName)) {
                struct stat found {};
                if (fstatat(folder, entry.name, &found, AT_SYMLINK_NOFOLLOW) == 0 && found.st_dev == entry.device &&
                    found.st_ino == entry.inode)
                    unlinkat(folder, entry.name, 0);
            }
        }
    }

    // Whatever is left in the folder (parts not placed; after the commit, the replaced files), then
    // the folder itself if it is still the one this run made.
    void RemoveFolder() const noexcept
    {
        const std::size_t last = highest.load();
        for (std::size_t number = 1; number <= last; ++number) {
            char name[32];
            NameOf(number, false, name);
            unlinkat(privateFolder, name, 0);
            NameOf(number, true, name);
            unlinkat(privateFolder, name, 0);
        }
        struct stat found {};
        if (fstatat(folder, privateName, &found, AT_SYMLINK_NOFOLLOW) == 0 && found.st_dev == privateIdentity.st_dev &&
            found.st_ino == privateIdentity.st_ino)
            RemoveEmptiedFolder(folder, privateName);
    }
};

namespace {

std::atomic<PartFolder::State*> live{nullptr};
static_assert(std::atomic<PartFolder::State*>::is_always_lock_free && std::atomic<std::size_t>::is_always_lock_free,
              "the signal handler may only touch lock-free atomics");

}  // namespace

PartFolder::PartFolder(const std::string& output) : state(std::make_unique<State>())
{
    State& s = *state;
    s.output = output;
    const auto fail = [&](int code) { return ToolError(output + ": cannot create: " + ErrnoText(code)); };
    const std::filesystem::path path(output);
    const std::string folder = path.has_parent_path() ? path.parent_path().string() : ".";
    s.folder = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (s.folder < 0)
        throw fail(errno);
    // ".NAME.RANDOM.part", cut to fit; a name taken, or a folder swapped before it was opened, costs
    // one more try under another name.
    constexpr int ATTEMPTS = 64;
    const long nameMax = fpathconf(s.folder, _PC_NAME_MAX);
    const std::size_t room = nameMax > 0 ? static_cast<std::size_t>(std::min<long>(nameMax, NAME_MAX)) : NAME_MAX;
    std::mt19937_64 generator{std::random_device{}()};
    const std::string name = path.filename().string();
    int code = EEXIST;
    for (int attempt = 0; attempt < ATTEMPTS && code != 0; ++attempt) {
        char random[17];
        std::snprintf(random, sizeof random, "%016llx", static_cast<unsigned long long>(generator()));
        const std::string suffix = std::string(".") + random + ".part";
        const std::size_t stem = room > suffix.size() + 1 ? std::min(name.size(), room - suffix.size() - 1) : 0;
        const std::string candidate = "." + name.substr(0, stem) + suffix;
        if (mkdirat(s.folder, candidate.c_str(), 0700) != 0) {
            code = errno;
            if (code != EEXIST)
                break;
            continue;
        }
        const int opened = openat(s.folder, candidate.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        code = opened < 0 ? errno : 0;
        // Ours only if no one swapped another in between: a folder of this user's no one else may write in.
        if (opened >= 0 && (fstat(opened, &s.privateIdentity) != 0 || s.privateIdentity.st_uid != geteuid() ||
                            (s.privateIdentity.st_mode & 022) != 0))
            code = EEXIST;
        // Held locked for the split's life, as a new file's private folder is: a run that writes
        // beside it meanwhile sees a live folder, not an ended run's to remove (RemoveStaleFolders).
        if (code == 0 && flock(opened, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK)
            code = EEXIST;
        if (code != 0) {
            if (opened >= 0)
                close(opened);
            continue;
        }
        s.privateFolder = opened;
        std::strncpy(s.privateName, candidate.c_str(), NAME_MAX);
    }
    if (code != 0) {
        close(s.folder);
        throw fail(code);
    }
    const std::string self = "/proc/self/fd/" + std::to_string(s.privateFolder);
    s.throughDescriptor =
        access(self.c_str(), F_OK) == 0 ? self : (std::filesystem::path(folder) / s.privateName).string();
    live.store(&s);
}

PartFolder::~PartFolder()
{
    State& s = *state;
    // The handler may still come while this runs: what it does again finds its work done.
    if (!s.committed.load())
        s.Undo(s.placing.load());
    s.RemoveFolder();
    live.store(nullptr);
    close(s.privateFolder);
    close(s.folder);
}

std::string PartFolder::PathOf(std::size_t number) const
{
    State& s = *state;
    if (number > s.highest.load())
        s.highest.store(number);
    char name[32];
    NameOf(number, false, name);
    return s.throughDescriptor + "/" + name;
}

void PartFolder::Finished(std::size_t number, const std::string& name)
{
    State& s = *state;
    Entry entry{};
    entry.number = number;
    const std::string file = std::filesystem::path(name).filename().string();
    std::strncpy(entry.name, file.c_str(), NAME_MAX);
    char inFolder[32];
    NameOf(number, false, inFolder);
    struct stat identity {};
    if (file.size() > NAME_MAX || fstatat(s.privateFolder, inFolder, &identity, AT_SYMLINK_NOFOLLOW) != 0)
        throw ToolError(name + ": cannot replace: " + ErrnoText(file.size() > NAME_MAX ? ENAMETOOLONG : errno));
    entry.device = identity.st_dev;
    entry.inode = identity.st_ino;
    s.paths.reserve(s.paths.size() + 1);
    s.entries.push_back(entry);
    s.paths.push_back(name);
}

void PartFolder::PlaceAll(bool sync)
{
    State& s = *state;
    s.entriesReady.store(true);
    for (std::size_t i = 0; i < s.entries.size(); ++i) {
        const Entry& entry = s.entries[i];
        char newName[32];
        char olderName[32];
        NameOf(entry.number, false, newName);
        NameOf(entry.number, true, olderName);
        s.placing.store(i + 1);
        // The older file moves into the folder, where no one else can touch it, and the name it
        // leaves is then free for the part: a rename out of the folder cannot be redirected.
        struct stat replaced {};
        const bool older = fstatat(s.folder, entry.name, &replaced, AT_SYMLINK_NOFOLLOW) == 0;
        // A regular file replaced hands its mode, and its owner and group where the process may set
        // them, to the part, as a single OUTPUT does (NewFile). The part is in the private folder,
        // so its name there is this very file. The owner first: a change of owner clears set-user-ID.
        if (older && S_ISREG(replaced.st_mode)) {
            [[maybe_unused]] const bool owned =
                fchownat(s.privateFolder, newName, replaced.st_uid, replaced.st_gid, AT_SYMLINK_NOFOLLOW) == 0 ||
                fchownat(s.privateFolder, newName, static_cast<uid_t>(-1), replaced.st_gid, AT_SYMLINK_NOFOLLOW) == 0;
            // Set-user-ID and set-group-ID only for a file that stays the process's own.
            const mode_t keep = replaced.st_uid == geteuid() ? 07777 : 0777;
            [[maybe_unused]] const bool moded = fchmodat(s.privateFolder, newName, replaced.st_mode & keep, 0) == 0;
        }
        // Only files are replaced: a folder put at a part's name meanwhile fails the set.
        int code = 0;
        if (older && S_ISDIR(replaced.st_mode))
            code = EISDIR;
        else if (older && renameat(s.folder, entry.name, s.privateFolder, olderName) != 0)
            code = errno;
        else if (renameat(s.privateFolder, newName, s.folder, entry.name) != 0)
            code = errno;
        if (code != 0) {
            s.Undo(i + 1);
            s.placing.store(0);
            throw ToolError(s.paths[i] + ": cannot replace: " + ErrnoText(code));
        }
    }
    s.committed.store(true);
    if (sync && fsync(s.folder) != 0)
        throw ToolError(s.output +
                        ": the parts are written, but their folder could not be flushed: " + ErrnoText(errno));
}

bool UndoPartsOnFatalSignal() noexcept
{
    PartFolder::State* s = live.exchange(nullptr);
    if (s == nullptr)
        return false;
    const bool committed = s->committed.load();
    if (s->entriesReady.load() && !committed)
        s->Undo(s->placing.load());
    s->RemoveFolder();
    return !committed;
}

}  // namespace Ombrix::Tools
