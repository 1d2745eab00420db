#pragma once
// Where plug-ins register the stream factories they provide.

#include <vector>

#include <boost/intrusive_ptr.hpp>

#include "host/IStream.h"

namespace Ombrix::Proc {

// A factory makes a new stream on a parent and returns it holding one reference.
using StreamFactory = boost::intrusive_ptr<IStreamRaw> (*)(const boost::intrusive_ptr<IStreamRaw>& parent);

class OMBRIX_HOST_API IFactoryRegistry {
public:
    // Records the factory; true when it was recorded. Registering an address twice records it
    // twice.
    virtual bool RegisterFactory(StreamFactory factory) = 0;

protected:
    virtual ~IFactoryRegistry();
};

// The host's registry: keeps the factories in the order they were registered.
class OMBRIX_HOST_API FactoryRegistry : public IFactoryRegistry {
public:
    FactoryRegistry() = default;
    ~FactoryRegistry() override;

    bool RegisterFactory(StreamFactory factory) override;
    const std::vector<StreamFactory>& GetFactories() const { return factories; }

private:
    std::vector<StreamFactory> factories;
};

// The signature of a plug-in's exported entry point, "Registrator".
using RegistratorFunction = bool (*)(IFactoryRegistry* registry);

}  // namespace Ombrix::Proc
