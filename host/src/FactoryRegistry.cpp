// The host's factory registry.

#include "host/FactoryRegistry.h"

namespace Ombrix::Proc {

IFactoryRegistry::~IFactoryRegistry() = default;
FactoryRegistry::~FactoryRegistry() = default;

bool FactoryRegistry::RegisterFactory(StreamFactory factory)
{
    // A null factory could never make a stream; refusing it keeps every recorded entry callable.
    if (factory == nullptr)
        return false;
    factories.push_back(factory);
    return true;
}

}  // namespace Ombrix::Proc
