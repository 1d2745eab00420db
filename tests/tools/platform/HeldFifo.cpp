// The FIFO the signal tests hold and the wait for the process that opened it.

#include "tests/tools/platform/HeldFifo.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <thread>
#include <vector>

#include "tests/tools/ToolFixture.h"

namespace Ombrix::Testing {

using Clock = std::chrono::steady_clock;

// Compares link texts, so path must be spelled as the kernel gives it: absolute and without
// symbolic links. A process that has already gone yields no entries, hence false.
bool HoldsOpen(pid_t pid, const std::string& path)
{
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ignored))
        if (std::filesystem::read_symlink(entry.path(), ignored) == path)
            return true;
    return false;
}

pid_t WaitForHolder(pid_t parent, const std::string& path)
{
    std::error_code ignored;
    // /proc's exe link names the resolved file, so the tool's path is resolved as well before the
    // two are compared.
    const auto program = std::filesystem::canonical(ToolTest::ToolPath(), ignored);
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    for (; Clock::now() < deadline; std::this_thread::sleep_for(std::chrono::milliseconds(5))) {
        // The process tree is walked afresh on each round, since the holder may not have been
        // started yet.
        std::vector<pid_t> candidates{parent};
        // Goes by index because the loop appends children to the vector it walks; parents come
        // before their children.
        for (std::size_t i = 0; i < candidates.size(); ++i) {
            const auto exe = std::filesystem::read_symlink("/proc/" + std::to_string(candidates[i]) + "/exe", ignored);
            if (exe == program && HoldsOpen(candidates[i], path)) {
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                return candidates[i];
            }
            for (const pid_t child : ChildProcesses(candidates[i]))
                candidates.push_back(child);
        }
    }
    return 0;
}

HeldFifo::HeldFifo(const std::string& path)
{
    // When mkfifo fails, fd stays -1 and Ok() is false. O_RDWR lets the open succeed without a
    // peer, and O_NONBLOCK makes a full or empty FIFO return an error instead of waiting, which
    // Feed, Fill and Drain rely on.
    if (mkfifo(path.c_str(), 0600) == 0)
        fd = open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
}

bool HeldFifo::Feed(const std::string& bytes, std::chrono::seconds patience)
{
    // Set once for the whole call, and looked at only when a write moves nothing.
    const auto deadline = Clock::now() + patience;
    for (std::size_t sent = 0; sent < bytes.size();) {
        const ssize_t n = write(fd, bytes.data() + sent, bytes.size() - sent);
        if (n > 0)
            sent += static_cast<std::size_t>(n);
        else if (Clock::now() > deadline)
            return false;
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

void HeldFifo::Fill()
{
    const std::string block(4096, '\0');
    while (write(fd, block.data(), block.size()) > 0) {
    }
}

std::string HeldFifo::Drain()
{
    std::string bytes;
    char block[4096];
    // Ends on the error an empty FIFO gives; end of file cannot come while fd itself is a writer.
    for (ssize_t n; (n = read(fd, block, sizeof block)) > 0;)
        bytes.append(block, static_cast<std::size_t>(n));
    return bytes;
}

void HeldFifo::Close()
{
    if (fd >= 0)
        close(fd);
    // Makes a second Close, such as the destructor's, do nothing.
    fd = -1;
}

}  // namespace Ombrix::Testing
