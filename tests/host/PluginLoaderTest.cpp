// The host's plug-in loader on stand-in modules: what it registers, when it unloads, and the one
// line each failure gives.

#include <string>

#include <gtest/gtest.h>

#include "host/PluginLoader.h"

// Counted by the stand-in modules' unload (LoaderTestModule.cpp).
extern "C" {
// Loads real modules built for the test and watches a counter that each module's static object
// raises when it is destroyed. The counter is never set back, so the loader tests compare it with
// its value on entry. It needs C linkage and default visibility, because a module loaded at run
// time binds to it by its plain name.
__attribute__((visibility("default"))) int ombrixLoaderTestUnloads = 0;
}

namespace Ombrix::Proc {
namespace {

TEST(PluginLoader, RegistersTheModulesFactoriesAndUnloadsWhenTheLastLoaderGoes)
{
    const int unloads = ombrixLoaderTestUnloads;
    {
        const PluginLoader first(LOADER_TEST_GOOD);
        EXPECT_EQ(first.GetPath(), LOADER_TEST_GOOD);
        ASSERT_EQ(first.GetFactories().size(), 1u);
        EXPECT_NE(first.GetRegistrator(), nullptr);
        // The good module's factory answers an empty pointer, so the value says little; the point
        // is that the call runs code inside the module.
        EXPECT_EQ(first.GetFactories().front()(nullptr), nullptr);
        {
            // A second loader on the same path must share the loaded module, seen by the equal
            // function address, and its end must not unload it.
            const PluginLoader second(LOADER_TEST_GOOD);
            EXPECT_EQ(second.GetFactories().front(), first.GetFactories().front()) << "one module, shared";
        }
        EXPECT_EQ(ombrixLoaderTestUnloads, unloads) << "unloaded while a loader still held it";
        // The module's code is still there to call.
        EXPECT_EQ(first.GetFactories().front()(nullptr), nullptr);
    }
    // Two loaders were made and destroyed, but the count rises by one only.
    EXPECT_EQ(ombrixLoaderTestUnloads, unloads + 1);
}

TEST(PluginLoader, EachFailureIsOneLineNamingTheFileAndLeavesNothingLoaded)
{
    struct Case {
        const char* path;
        std::string expected;  // the message starts with this
        bool loads;            // the module was loaded before the failure (and must be unloaded)
    };
    const Case cases[] = {
        {"/nonexistent/libNothing.so", "/nonexistent/libNothing.so: cannot load the plug-in: ", false},
        {LOADER_TEST_HOST_LIBRARY, std::string(LOADER_TEST_HOST_LIBRARY) + ": the library exports no Registrator",
         false},
        {LOADER_TEST_EMPTY, std::string(LOADER_TEST_EMPTY) + ": Registrator registered no stream factory", true},
        {LOADER_TEST_REFUSING, std::string(LOADER_TEST_REFUSING) + ": Registrator registered no stream factory", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const int unloads = ombrixLoaderTestUnloads;
        try {
            const PluginLoader loader(c.path);
            ADD_FAILURE() << "loaded";
        } catch (const PluginLoadError& e) {
            const std::string message = e.what();
            // Searching backwards from position 0 can match only at the start, so this is a prefix
            // test and the rest of the message is free.
            EXPECT_EQ(message.rfind(c.expected, 0), 0u) << message;
            EXPECT_EQ(message.find('\n'), std::string::npos) << message;
        }
        if (c.loads) {
            // When a constructor throws, the destructor of that object does not run, so the loader
            // has to release the module on its way out for the counter to rise.
            EXPECT_EQ(ombrixLoaderTestUnloads, unloads + 1) << "the failed module stayed loaded";
        }
    }
}

TEST(PluginPaths, FileNameIsThePlatformsAndTheProgramFolderEndsInASeparator)
{
#if defined(_WIN32)
    EXPECT_EQ(PluginFileName("EncoderLossless"), "EncoderLossless.dll");
    EXPECT_EQ(PluginFolderName(), "") << "a program's DLLs sit beside it";
    const char separator = '\\';
#else
    EXPECT_EQ(PluginFileName("EncoderLossless"), "libEncoderLossless.so");
    EXPECT_EQ(PluginFolderName(), "../lib/");
    const char separator = '/';
#endif
    const std::string folder = ProgramFolder();
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ(folder.back(), separator);
}

}  // namespace
}  // namespace Ombrix::Proc
