// The plug-in's only exported symbol. Loading the library does nothing of the module's own; the
// host's call of Registrator is where the module's work begins.

#include <type_traits>

#include "Proc/Codecs/EncoderLossless/Factory.h"
#include "host/Export.h"
#include "host/FactoryRegistry.h"

extern "C" OMBRIX_PLUGIN_EXPORT bool Registrator(Ombrix::Proc::IFactoryRegistry* registry)
{
    // Keeps nothing: neither the registry nor a reference to it.
    if (!registry)
        return false;
    return registry->RegisterFactory(&Ombrix::Proc::Codec::CreateEncoderLossless);
}

// The host looks the entry up by name; a signature drift would only show as a crash there.
static_assert(std::is_same_v<decltype(&Registrator), Ombrix::Proc::RegistratorFunction>);
