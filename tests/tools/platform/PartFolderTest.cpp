// A split's parts in their private folder: each made there as a new file, all taking their names at
// once; what stands at a part's name is replaced, never followed (a link planted there leaves what it
// names alone) and, on a failure, put back; nothing of the folder is left either way.

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/common/Platform.h"
#include "tests/tools/ToolFixture.h"
#include "tools/lossless-remux/platform/PartFolder.h"
#include "tools/lossless-remux/platform/Platform.h"
#include "tools/lossless-remux/report/Failure.h"

namespace Ombrix::Testing {
namespace {

namespace fs = std::filesystem;
using Tools::NewFile;
using Tools::PartFolder;

// What stands at part 2's name before the parts take theirs.
enum class AtPart2 { Nothing, File, LinkToAnother, Folder };

struct PlaceCase {
    const char* name;
    AtPart2 at;
    bool placed;  // the set takes its names
};
void PrintTo(const PlaceCase& place, std::ostream* out)
{
    *out << place.name;
}

class PartFolderTest : public ToolTest, public ::testing::WithParamInterface<PlaceCase> {
protected:
    // Part number's bytes, made as the split makes them: a NewFile at the folder's path for it.
    static void MakePart(PartFolder& folder, std::size_t number, const std::string& name, const std::string& bytes)
    {
        NewFile file(folder.PathOf(number));
        ASSERT_EQ(file.WriteAt(bytes.data(), bytes.size(), 0), static_cast<std::int64_t>(bytes.size()));
        file.Place(false);
        folder.Finished(number, name);
    }
};

TEST_P(PartFolderTest, PlacesAllOrNoneAndLeavesNoFolder)
{
    const PlaceCase& place = GetParam();
    if (place.at == AtPart2::LinkToAnother) {
        OMBRIX_SKIP_ON_WINDOWS("Windows makes symbolic links only with a privilege");
    }
    std::ofstream(Path("out-001.mkv")) << "older 1";
    std::ofstream(Path("another")) << "not a part";
    switch (place.at) {
    case AtPart2::Nothing:
        break;
    case AtPart2::File:
        std::ofstream(Path("out-002.mkv")) << "older 2";
        break;
    case AtPart2::LinkToAnother:
        fs::create_symlink("another", Path("out-002.mkv"));
        break;
    case AtPart2::Folder:
        fs::create_directory(Path("out-002.mkv"));
        break;
    }
    bool threw = false;
    {
        PartFolder folder(Path("out.mkv"));
        for (std::size_t number = 1; number <= 3; ++number)
            MakePart(folder, number, Path("out-00" + std::to_string(number) + ".mkv"), "new " + std::to_string(number));
        // Made inside the private folder, never at their names, until all take them.
        EXPECT_EQ(ReadBytes(Path("out-001.mkv")), "older 1");
        EXPECT_FALSE(Exists("out-003.mkv"));
        try {
            folder.PlaceAll(false);
        } catch (const Tools::ToolError& error) {
            threw = true;
            EXPECT_NE(std::string(error.what()).find("out-002.mkv: cannot replace: "), std::string::npos)
                << error.what();
        }
    }
    EXPECT_EQ(threw, !place.placed);
    EXPECT_EQ(ReadBytes(Path("another")), "not a part");
    if (place.placed) {
        for (const char* number : {"1", "2", "3"})
            EXPECT_EQ(ReadBytes(Path(std::string("out-00") + number + ".mkv")), std::string("new ") + number);
        EXPECT_FALSE(fs::is_symlink(Path("out-002.mkv")));
    } else {
        EXPECT_EQ(ReadBytes(Path("out-001.mkv")), "older 1");
        EXPECT_TRUE(fs::is_directory(Path("out-002.mkv")));
        EXPECT_FALSE(Exists("out-003.mkv"));
    }
    EXPECT_EQ(Temporaries(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Cases, PartFolderTest,
                         ::testing::Values(PlaceCase{"freeName", AtPart2::Nothing, true},
                                           PlaceCase{"olderFile", AtPart2::File, true},
                                           PlaceCase{"linkToAnotherFile", AtPart2::LinkToAnother, true},
                                           PlaceCase{"folderAtAName", AtPart2::Folder, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Parts that never take their names (a failure before, an interruption) go with the folder.
TEST_F(ToolTest, PartsThatNeverTookTheirNamesGoWithTheFolder)
{
    {
        PartFolder folder(Path("out.mkv"));
        NewFile file(folder.PathOf(1));
        file.WriteAt("x", 1, 0);
        file.Place(false);
        folder.Finished(1, Path("out-001.mkv"));
        EXPECT_EQ(Temporaries().size(), 1u);
#if !defined(_WIN32)
        EXPECT_EQ(fs::status(Temporaries().front()).permissions() & fs::perms::all, fs::perms::owner_all);
#endif
    }
    EXPECT_EQ(Temporaries(), std::vector<std::string>{});
    EXPECT_FALSE(Exists("out-001.mkv"));
}

}  // namespace
}  // namespace Ombrix::Testing
