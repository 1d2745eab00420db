// A plug-in whose factory kills its process on a PCM stream and otherwise hands the stream to the
// real EncoderLossless (OMBRIX_TEST_REAL_PLUGIN names it): a batch over PCM and ADPCM files then has
// one run that dies the hardest way while the others must finish untouched.

#if defined(_WIN32)
#include <windows.h>
#else
#include <signal.h>
#endif

#include <cstdlib>
#include <string>

#include "host/Export.h"
#include "host/FactoryRegistry.h"
#include "host/FormatCodec.h"
#include "host/IStream.h"
#include "host/PluginLoader.h"

namespace {

using namespace Ombrix;

boost::intrusive_ptr<Proc::IStreamRaw> Create(const boost::intrusive_ptr<Proc::IStreamRaw>& parent)
{
    if (parent->GetFormatCodec()->GetFormatAttribute("codec") == "pcm_s16le") {
#if defined(_WIN32)
        // How a crash ends a Windows process: with an exception code as its exit code.
        TerminateProcess(GetCurrentProcess(), 0xC0000005u);
#else
        raise(SIGKILL);
#endif
    }
    // Unloaded with this module, after the host has released everything made through it.
    const char* path = std::getenv("OMBRIX_TEST_REAL_PLUGIN");
    static const Proc::PluginLoader real(path != nullptr ? path : "");
    return real.GetFactories().front()(parent);
}

}  // namespace

extern "C" OMBRIX_PLUGIN_EXPORT bool Registrator(Proc::IFactoryRegistry* registry)
{
    return registry != nullptr && registry->RegisterFactory(&Create);
}
