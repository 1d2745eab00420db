// A plug-in whose factory kills its process on a PCM stream and otherwise hands the stream to the
// real EncoderLossless (OMBRIX_TEST_REAL_PLUGIN names it): a batch over PCM and ADPCM files then has
// one run that dies the hardest way while the others must finish untouched.

#include <signal.h>

#include <cstdlib>
#include <string>

#include "host/FactoryRegistry.h"
#include "host/FormatCodec.h"
#include "host/IStream.h"
#include "host/PluginLoader.h"

namespace {

using namespace Ombrix;

boost::intrusive_ptr<Proc::IStreamRaw> Create(const boost::intrusive_ptr<Proc::IStreamRaw>& parent)
{
    if (parent->GetFormatCodec()->GetFormatAttribute("codec") == "pcm_s16le")
        raise(SIGKILL);
    // Unloaded with this module, after the host has released everything made through it.
    const char* path = std::getenv("OMBRIX_TEST_REAL_PLUGIN");
    static const Proc::PluginLoader real(path != nullptr ? path : "");
    return real.GetFactories().front()(parent);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) bool Registrator(Proc::IFactoryRegistry* registry)
{
    return registry != nullptr && registry->RegisterFactory(&Create);
}
