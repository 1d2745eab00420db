// The built plug-in as a host meets it: loaded by the host's plug-in loader, entered through
// Registrator, streams made only through the factory it registered and used only through the host
// interfaces.

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/log.h>
}

#include "host/FactoryRegistry.h"
#include "host/FormatCodec.h"
#include "host/FormatCodecImpl.h"
#include "host/IEncoder.h"
#include "host/PluginLoader.h"
#include "tests/common/AdpcmPackets.h"
#include "tests/common/FakeParentStream.h"

namespace Ombrix::Testing {
namespace {

using Testing::FakeParentStream;

// A registry that records every registration, in order, and answers what the test tells it.
class RecordingRegistry : public Proc::IFactoryRegistry {
public:
    bool RegisterFactory(Proc::StreamFactory factory) override
    {
        factories.push_back(factory);
        return answer;
    }

    std::vector<Proc::StreamFactory> factories;
    bool answer = true;
};

// The plug-in, loaded once for the whole test program and kept loaded (never destroyed: the
// objects of a failed test may outlive the test).
const Proc::PluginLoader& Plugin()
{
    static const Proc::PluginLoader* const loader = [] {
        const char* buildDir = std::getenv("OMBRIX_BUILD_DIR");
        if (!buildDir)
            throw std::runtime_error("OMBRIX_BUILD_DIR is not set");
        return new Proc::PluginLoader(std::string(buildDir) + "/" + OMBRIX_PLUGIN_FOLDER +
                                      Proc::PluginFileName("EncoderLossless"));
    }();
    return *loader;
}

Proc::RegistratorFunction LoadRegistrator()
{
    return Plugin().GetRegistrator();
}

class PluginEntry : public testing::Test {
protected:
    static void SetUpTestSuite() { av_log_set_level(AV_LOG_ERROR); }

    Proc::StreamFactory RegisteredFactory()
    {
        RecordingRegistry registry;
        EXPECT_TRUE(LoadRegistrator()(&registry));
        EXPECT_EQ(registry.factories.size(), 1u);
        return registry.factories.empty() ? nullptr : registry.factories.front();
    }
};

TEST_F(PluginEntry, EachCallRegistersTheSameFactoryOnceAndPassesTheAnswerBack)
{
    const Proc::RegistratorFunction registrator = LoadRegistrator();
    RecordingRegistry registry;
    EXPECT_TRUE(registrator(&registry));
    registry.answer = false;
    EXPECT_FALSE(registrator(&registry));
    ASSERT_EQ(registry.factories.size(), 2u);
    EXPECT_NE(registry.factories[0], nullptr);
    EXPECT_EQ(registry.factories[0], registry.factories[1]);

    // The host's own registry takes it the same way.
    Proc::FactoryRegistry hostRegistry;
    EXPECT_TRUE(registrator(&hostRegistry));
    ASSERT_EQ(hostRegistry.GetFactories().size(), 1u);
    EXPECT_EQ(hostRegistry.GetFactories()[0], registry.factories[0]);
    // So did the loader's own, once, when it loaded the module.
    ASSERT_EQ(Plugin().GetFactories().size(), 1u);
    EXPECT_EQ(Plugin().GetFactories()[0], registry.factories[0]);

    EXPECT_FALSE(registrator(nullptr));
}

TEST_F(PluginEntry, FactoryMakesEncodersThatCarryARealAdpcmFileAndGoWithTheirLastReference)
{
    const Proc::StreamFactory factory = RegisteredFactory();
    ASSERT_NE(factory, nullptr);
    const WavReadBack wav = WriteAndReadWav(EncodeAdpcm(AV_CODEC_ID_ADPCM_MS, 2, 1024, 6));
    auto parent = FakeParentStream::Make();
    parent->SetFormatCodec(Conf::MakeFormatCodec(*wav.parameters));
    for (const auto& packet : wav.packets)
        parent->AddPacket(packet);

    boost::intrusive_ptr<Proc::IStreamRaw> stream = factory(parent);
    ASSERT_TRUE(stream);
    EXPECT_EQ(stream->GetRefCount(), 1u);
    EXPECT_EQ(parent->GetRefCount(), 2u);
    auto encoder = boost::dynamic_pointer_cast<Proc::IEncoderLossless>(stream);
    ASSERT_TRUE(encoder);
    EXPECT_EQ(encoder->GetCodecId(), Conf::IFormatCodecAudio::ENCODER_LOSSLESS);

    const auto published = boost::dynamic_pointer_cast<const Conf::IFormatCodecAudio>(stream->GetFormatCodec());
    ASSERT_TRUE(published);
    for (const auto& packet : wav.packets)
        EXPECT_EQ(stream->GetPacket().get(), packet.get());
    EXPECT_FALSE(stream->GetPacket());
    EXPECT_EQ(published->GetFrameSize(), wav.packets.front()->GetDuration());

    // A second encoder on the same parent is an object of its own.
    boost::intrusive_ptr<Proc::IStreamRaw> other = factory(parent);
    EXPECT_NE(other.get(), stream.get());
    EXPECT_EQ(parent->GetRefCount(), 3u);

    const auto destroyed = parent->DestroyedFlag();
    stream.reset();
    EXPECT_EQ(parent->GetRefCount(), 3u);  // the encoder's other interface still holds it
    encoder.reset();
    EXPECT_EQ(parent->GetRefCount(), 2u);
    other.reset();
    EXPECT_EQ(parent->GetRefCount(), 1u);
    parent.reset();
    EXPECT_TRUE(destroyed->load());
}

TEST_F(PluginEntry, FactoryRefusesAnEmptyParent)
{
    const Proc::StreamFactory factory = RegisteredFactory();
    ASSERT_NE(factory, nullptr);
    try {
        factory(nullptr);
        FAIL() << "an empty parent was accepted";
    } catch (const std::invalid_argument& e) {
        EXPECT_EQ(std::string(e.what()).rfind("parentStream is NULL.\n", 0), 0u) << e.what();
    }
}

}  // namespace
}  // namespace Ombrix::Testing
