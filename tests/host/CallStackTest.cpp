// GetCallStack: the calling thread's frames, innermost first, GetCallStack itself left out.

#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "host/Exception.h"

// Exported (the test binary is linked with its symbols in the dynamic table) and never inlined,
// so that the frames name them.
extern "C" __attribute__((noinline, visibility("default"))) void OmbrixCallStackProbe(std::string* out)
{
    *out = Ombrix::GetCallStack();
    asm volatile("" ::: "memory");  // keeps the call from becoming a tail call
}

extern "C" __attribute__((noinline, visibility("default"))) void OmbrixCallStackThreadBody(std::string* out)
{
    OmbrixCallStackProbe(out);
    asm volatile("" ::: "memory");
}

namespace Ombrix {
namespace {

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);)
        lines.push_back(line);
    return lines;
}

TEST(GetCallStack, ListsNumberedFramesInnermostFirstWithoutItself)
{
    std::string stack;
    OmbrixCallStackProbe(&stack);
    const std::vector<std::string> lines = Lines(stack);
    ASSERT_GE(lines.size(), 2u) << stack;
    const std::regex frame("#([0-9]+) 0x[0-9a-f]+( .*)?");
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::smatch match;
        ASSERT_TRUE(std::regex_match(lines[i], match, frame)) << lines[i];
        EXPECT_EQ(match[1].str(), std::to_string(i));
    }
    EXPECT_NE(lines[0].find("OmbrixCallStackProbe"), std::string::npos) << stack;
    EXPECT_EQ(stack.find("GetCallStack"), std::string::npos) << stack;
}

TEST(GetCallStack, DescribesTheCallingThread)
{
    std::string stack;
    std::thread worker(OmbrixCallStackThreadBody, &stack);
    worker.join();
    const std::vector<std::string> lines = Lines(stack);
    ASSERT_GE(lines.size(), 2u) << stack;
    EXPECT_NE(lines[0].find("OmbrixCallStackProbe"), std::string::npos) << stack;
    EXPECT_NE(lines[1].find("OmbrixCallStackThreadBody"), std::string::npos) << stack;
    // The worker's stack does not run through the test body that started it.
    EXPECT_EQ(stack.find("DescribesTheCallingThread"), std::string::npos) << stack;
}

}  // namespace
}  // namespace Ombrix
