// A stand-in plug-in for the loader's tests, built three times: a well-behaved one, one whose
// Registrator registers nothing, and one whose Registrator reports failure. Each tells the test
// program when it is unloaded, through a counter the program exports.

#include "host/Export.h"
#include "host/FactoryRegistry.h"

#if defined(_WIN32)
#include <windows.h>
#else
extern "C" int ombrixLoaderTestUnloads;
#endif

namespace {

boost::intrusive_ptr<Ombrix::Proc::IStreamRaw> MakeNothing(const boost::intrusive_ptr<Ombrix::Proc::IStreamRaw>&)
{
    return {};
}

// Destroyed when the module is unloaded, not before.
struct UnloadWitness {
#if defined(_WIN32)
    // A DLL cannot leave a symbol for the program to define: the counter is looked up in the
    // program's export table.
    ~UnloadWitness()
    {
        if (auto* counter =
                reinterpret_cast<int*>(GetProcAddress(GetModuleHandleW(nullptr), "ombrixLoaderTestUnloads")))
            ++*counter;
    }
#else
    ~UnloadWitness()
    {
        ++ombrixLoaderTestUnloads;
    }
#endif
} witness;

}  // namespace

extern "C" OMBRIX_PLUGIN_EXPORT bool Registrator(Ombrix::Proc::IFactoryRegistry* registry)
{
#if LOADER_TEST_REGISTERS
    registry->RegisterFactory(&MakeNothing);
#else
    static_cast<void>(registry);
    static_cast<void>(&MakeNothing);
#endif
    return LOADER_TEST_ANSWER;
}
