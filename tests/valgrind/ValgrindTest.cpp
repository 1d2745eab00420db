// Runs the built lossless-remux under valgrind's memcheck on real files of each kind the tool
// carries, and on two failing runs (an input that is no media, a container that cannot hold the
// codec): no invalid access, nothing definitely or indirectly lost. A plain ctest, not a gtest
// binary, so that it can report "skipped" (exit 77): in sanitizer builds, whose runtimes do not
// run under valgrind, and on machines without valgrind.
//   ValgrindTest TOOL

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/common/MediaFiles.h"
#include "tests/tools/ToolProcess.h"

namespace {

using Ombrix::Testing::AudioTrack;
using Ombrix::Testing::MediaRecipe;
using Ombrix::Testing::ToolRun;
using Ombrix::Testing::VideoTrack;

constexpr int SKIPPED = 77;
// The status valgrind ends with when it found an error; the tool itself uses 0, 1, 2 and 130.
constexpr int VALGRIND_FOUND_ERRORS = 99;

std::string FindOnPath(const std::string& program)
{
    const char* path = std::getenv("PATH");
    std::stringstream folders(path != nullptr ? path : "/usr/bin:/bin");
    for (std::string folder; std::getline(folders, folder, ':');) {
        const std::string candidate = folder + "/" + program;
        if (!folder.empty() && access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return {};
}

struct Case {
    std::string name;
    std::string input;               // file in the scratch folder
    std::string output;              // file in the scratch folder
    std::vector<std::string> extra;  // options before INPUT and OUTPUT
    int toolStatus;                  // what the tool itself must end with
};

// The media of each kind, short: every run goes through memcheck.
std::vector<Case> MakeMedia(const std::string& folder)
{
    const auto path = [&](const std::string& name) { return folder + "/" + name; };

    MediaRecipe recipe;
    recipe.seconds = 0.5;
    recipe.format = "wav";
    recipe.audio = AudioTrack{AV_CODEC_ID_ADPCM_IMA_WAV, 2, 22050, 0};
    Ombrix::Testing::WriteMedia(path("ima-stereo.wav"), recipe);
    recipe.audio = AudioTrack{AV_CODEC_ID_ADPCM_MS, 1, 22050, 256};
    Ombrix::Testing::WriteMedia(path("ms-mono-256.wav"), recipe);
    recipe.audio = AudioTrack{AV_CODEC_ID_PCM_S16LE, 2, 44100, 0};
    Ombrix::Testing::WriteMedia(path("pcm.wav"), recipe);

    recipe.format = "matroska";
    recipe.video = VideoTrack{};
    recipe.audio = AudioTrack{AV_CODEC_ID_MP2, 2, 44100, 0};
    Ombrix::Testing::WriteMedia(path("mpeg4-mp2.mkv"), recipe);
    VideoTrack interlaced;
    interlaced.codec = AV_CODEC_ID_MPEG2VIDEO;
    interlaced.interlaced = true;
    recipe.video = interlaced;
    recipe.audio.reset();
    Ombrix::Testing::WriteMedia(path("interlaced-mpeg2.mkv"), recipe);

    {
        std::FILE* garbage = std::fopen(path("not-media.bin").c_str(), "wb");
        if (garbage == nullptr)
            throw std::runtime_error("cannot write not-media.bin");
        for (int i = 0; i < 4096; ++i)
            std::fputc((i * 7919) & 0xff, garbage);
        std::fclose(garbage);
    }

    return {
        {"ADPCM IMA WAV stereo to Matroska", "ima-stereo.wav", "ima.mkv", {}, 0},
        {"ADPCM MS mono with read-ahead to NUT", "ms-mono-256.wav", "ms.nut", {"--read-ahead"}, 0},
        {"PCM WAV to Matroska from 0.2 s", "pcm.wav", "pcm.mkv", {"--start", "0.2"}, 0},
        {"MPEG-4 video and MP2 audio to NUT", "mpeg4-mp2.mkv", "av.nut", {"--json"}, 0},
        {"interlaced MPEG-2 to Matroska", "interlaced-mpeg2.mkv", "mpeg2.mkv", {}, 0},
        {"failure: input is no media", "not-media.bin", "never.mkv", {}, 1},
        {"failure: MP4 cannot hold ADPCM", "ima-stereo.wav", "never.mp4", {}, 1},
    };
}

}  // namespace

int main(int argc, char** argv)
{
#ifdef OMBRIX_SANITIZED
    std::puts("skipped: a sanitizer build does not run under valgrind");
    return SKIPPED;
#endif
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s TOOL\n", argv[0]);
        return 2;
    }
    const std::string tool = argv[1];
    const std::string valgrind = FindOnPath("valgrind");
    if (valgrind.empty()) {
        std::puts("skipped: valgrind is not installed");
        return SKIPPED;
    }

    char folderTemplate[] = "/tmp/ombrix-valgrind-XXXXXX";
    if (mkdtemp(folderTemplate) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string folder = folderTemplate;

    // Valgrind refuses to start on a process it cannot instrument (a 32-bit one without the
    // matching C library symbols, libc6-dbg:i386 on Debian): that is this machine's limit, not a
    // fault of the tool, and is reported as a skip with valgrind's reason.
    {
        Ombrix::Testing::ToolProcess preflight(
            valgrind, {"--error-exitcode=" + std::to_string(VALGRIND_FOUND_ERRORS), tool, "--version"}, folder);
        const ToolRun run = preflight.Wait(std::chrono::minutes(2));
        if (run.status != 0 && run.err.find("Cannot continue") != std::string::npos) {
            std::printf("skipped: valgrind cannot run %s here:\n%s\n", tool.c_str(), run.err.c_str());
            std::error_code ignored;
            std::filesystem::remove_all(folder, ignored);
            return SKIPPED;
        }
    }
    int failures = 0;
    std::error_code ignoredError;
    try {
        const std::vector<Case> cases = MakeMedia(folder);
        // memcheck runs one thread at a time, so a few runs side by side cost no more than one.
        constexpr std::size_t AT_ONCE = 4;
        for (std::size_t first = 0; first < cases.size(); first += AT_ONCE) {
            const std::size_t last = std::min(cases.size(), first + AT_ONCE);
            const auto started = std::chrono::steady_clock::now();
            std::vector<std::unique_ptr<Ombrix::Testing::ToolProcess>> running;
            for (std::size_t i = first; i < last; ++i) {
                const Case& c = cases[i];
                std::vector<std::string> arguments{
                    "--error-exitcode=" + std::to_string(VALGRIND_FOUND_ERRORS),
                    "--leak-check=full",
                    "--show-leak-kinds=definite,indirect",
                    "--errors-for-leak-kinds=definite,indirect",
                    "--track-origins=yes",
                    "--quiet",
                };
#ifdef OMBRIX_TOOL_SUPPRESSIONS
                arguments.insert(arguments.end(),
                                 {"--soname-synonyms=somalloc=*tcmalloc*", "--show-mismatched-frees=no",
                                  std::string("--suppressions=") + OMBRIX_TOOL_SUPPRESSIONS});
#endif
                arguments.insert(arguments.end(), {tool, "--quiet"});
                arguments.insert(arguments.end(), c.extra.begin(), c.extra.end());
                arguments.push_back(folder + "/" + c.input);
                arguments.push_back(folder + "/" + c.output);
                running.push_back(std::make_unique<Ombrix::Testing::ToolProcess>(valgrind, arguments, folder));
            }
            for (std::size_t i = first; i < last; ++i) {
                const Case& c = cases[i];
                const ToolRun run = running[i - first]->Wait(std::chrono::minutes(4));
                const double seconds =
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
                const bool passed = run.status == c.toolStatus;
                std::printf("%s: %s (status %d, done after %.1f s)\n", passed ? "ok" : "FAILED", c.name.c_str(),
                            run.status, seconds);
                if (!passed) {
                    ++failures;
                    std::printf("expected status %d%s\n--- stderr ---\n%s\n", c.toolStatus,
                                run.status == VALGRIND_FOUND_ERRORS ? " (99: memcheck found errors)"
                                : run.status == -1                  ? " (-1: the run hung and was killed)"
                                                                    : "",
                                run.err.c_str());
                }
                // What it printed goes to the report schema check, as every tool test's does.
                if (const char* reports = std::getenv("OMBRIX_REPORT_DIR"); reports != nullptr && !run.out.empty()) {
                    std::filesystem::create_directories(reports, ignoredError);
                    std::ofstream(std::string(reports) + "/Valgrind." + std::to_string(i) + ".out") << run.out;
                }
                std::fflush(stdout);
            }
        }
    } catch (const std::exception& e) {
        std::printf("FAILED: cannot prepare the media: %s\n", e.what());
        ++failures;
    }
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return failures == 0 ? 0 : 1;
}
