// What --skip-existing --verify reads an existing OUTPUT through: only a regular file that is not
// a link is opened, a FIFO without a writer answers at once instead of waiting for one, and what
// is read is the file the check was made on, whatever its name holds afterwards.

#if !defined(_WIN32)
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "tools/lossless-remux/platform/Platform.h"

namespace Ombrix::Tools {
namespace {

#if !defined(_WIN32)
// Windows has no FIFO and no device a file name can open; its links need a privilege.

namespace fs = std::filesystem;

struct Planted {
    const char* name;
    std::function<void(const std::string& path, const std::string& folder)> make;
    int error;  // 0: opened, else the errno it fails with
};
void PrintTo(const Planted& planted, std::ostream* out)
{
    *out << planted.name;
}

class RegularFileTest : public ::testing::TestWithParam<Planted> {
protected:
    void SetUp() override
    {
        folder = fs::temp_directory_path() / ("regular-file-" + std::to_string(getpid()));
        fs::create_directories(folder);
        std::ofstream(folder / "file", std::ios::binary) << "data";
    }
    void TearDown() override { fs::remove_all(folder); }
    fs::path folder;
};

TEST_P(RegularFileTest, OpensOnlyARegularFileThatIsNoLink)
{
    const std::string path = (folder / "out").string();
    GetParam().make(path, folder.string());
    errno = 0;
    const std::unique_ptr<RegularFile> file = RegularFile::Open(path);
    if (GetParam().error == 0) {
        ASSERT_NE(file, nullptr) << std::strerror(errno);
        char read[8] = {};
        EXPECT_EQ(file->ReadAt(read, sizeof read, 0), 4);
        EXPECT_EQ(std::string(read), "data");
        EXPECT_EQ(file->Size(), 4);
    } else {
        EXPECT_EQ(file, nullptr);
        EXPECT_EQ(errno, GetParam().error);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RegularFileTest,
    ::testing::Values(
        Planted{"RegularFile",
                [](const std::string& path, const std::string& folder) { fs::copy_file(folder + "/file", path); }, 0},
        Planted{"Missing", [](const std::string&, const std::string&) {}, ENOENT},
        Planted{"LinkToARegularFile",
                [](const std::string& path, const std::string& folder) { fs::create_symlink(folder + "/file", path); },
                ELOOP},
        // Opened without O_NONBLOCK this would wait for a writer that never comes.
        Planted{"FifoWithoutAWriter",
                [](const std::string& path, const std::string&) { ASSERT_EQ(mkfifo(path.c_str(), 0644), 0); }, EINVAL},
        Planted{"LinkToADevice",
                [](const std::string& path, const std::string&) { fs::create_symlink("/dev/zero", path); }, ELOOP},
        Planted{"Folder", [](const std::string& path, const std::string&) { fs::create_directory(path); }, EINVAL}),
    [](const auto& info) { return std::string(info.param.name); });

// The name swapped for a link once the file was opened: the stream still reads the file it checked.
TEST_F(RegularFileTest, ReadsTheFileItCheckedAfterASwap)
{
    const std::string path = (folder / "out").string();
    fs::copy_file(folder / "file", path);
    const std::unique_ptr<RegularFile> file = RegularFile::Open(path);
    ASSERT_NE(file, nullptr);
    std::ofstream(folder / "other", std::ios::binary) << "planted";
    fs::remove(path);
    fs::create_symlink(folder / "other", path);
    char read[8] = {};
    EXPECT_EQ(file->ReadAt(read, sizeof read, 0), 4);
    EXPECT_EQ(std::string(read), "data");
}
#endif

}  // namespace
}  // namespace Ombrix::Tools
