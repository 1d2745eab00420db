// A stand-in plug-in for the loader's tests, built three times: a well-behaved one, one whose
// Registrator registers nothing, and one whose Registrator reports failure. Each tells the test
// program when it is unloaded, through a counter the program exports.

#include "host/FactoryRegistry.h"

extern "C" int ombrixLoaderTestUnloads;

namespace {

boost::intrusive_ptr<Ombrix::Proc::IStreamRaw> MakeNothing(const boost::intrusive_ptr<Ombrix::Proc::IStreamRaw>&)
{
    return {};
}

// Destroyed when the module is unloaded, not before.
struct UnloadWitness {
    ~UnloadWitness() { ++ombrixLoaderTestUnloads; }
} witness;

}  // namespace

extern "C" __attribute__((visibility("default"))) bool Registrator(Ombrix::Proc::IFactoryRegistry* registry)
{
#if LOADER_TEST_REGISTERS
    registry->RegisterFactory(&MakeNothing);
#else
    static_cast<void>(registry);
    static_cast<void>(&MakeNothing);
#endif
    return LOADER_TEST_ANSWER;
}
