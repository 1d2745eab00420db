// The factory registry keeps what plug-ins register, in order.

#include <gtest/gtest.h>

#include "host/FactoryRegistry.h"

namespace Ombrix::Proc {
namespace {

// Not called by the test: the two factories serve only as distinct addresses whose order can be
// compared.
boost::intrusive_ptr<IStreamRaw> FactoryA(const boost::intrusive_ptr<IStreamRaw>&)
{
    return nullptr;
}

boost::intrusive_ptr<IStreamRaw> FactoryB(const boost::intrusive_ptr<IStreamRaw>&)
{
    return nullptr;
}

TEST(FactoryRegistry, KeepsFactoriesInRegistrationOrderDuplicatesIncludedAndRefusesNull)
{
    FactoryRegistry registry;
    // Plug-ins register through this interface, while the list is read back from the concrete
    // class; both names refer to one object.
    IFactoryRegistry& host = registry;
    EXPECT_TRUE(host.RegisterFactory(&FactoryB));
    EXPECT_TRUE(host.RegisterFactory(&FactoryA));
    EXPECT_TRUE(host.RegisterFactory(&FactoryB));
    EXPECT_FALSE(host.RegisterFactory(nullptr));
    // FactoryB stands twice because duplicates are kept, and the refused null leaves no entry.
    const std::vector<StreamFactory> expected{&FactoryB, &FactoryA, &FactoryB};
    EXPECT_EQ(registry.GetFactories(), expected);
}

}  // namespace
}  // namespace Ombrix::Proc
