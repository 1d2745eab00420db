// Reference counting of one encoder under threads: many threads take and drop references through
// every interface the encoder has while one thread pulls its packets and another reads its
// statistics. The encoder must be destroyed exactly once, by whichever Release drops the last
// reference, never while a holder remains; ThreadSanitizer (make tsan) checks that no access races.
//
// The work scales with OMBRIX_STRESS_SCALE (the tsan test preset sets it to 8).

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <thread>
#include <vector>

#include <boost/intrusive_ptr.hpp>
#include <gtest/gtest.h>

#include "Proc/Codecs/EncoderLossless/Factory.h"
#include "tests/common/AdpcmPackets.h"
#include "tests/common/FakeParentStream.h"
#include "host/FormatCodecImpl.h"
#include "host/IEncoder.h"

namespace Ombrix::Testing {
namespace {

using Proc::IDataPacket;
using Proc::IEncoder;
using Proc::IEncoderLossless;
using Proc::IStream;
using Proc::IStreamRaw;
using Testing::FakeParentStream;

unsigned StressScale()
{
    const char* scale = std::getenv("OMBRIX_STRESS_SCALE");
    const int value = scale != nullptr ? std::atoi(scale) : 1;
    return value > 0 ? static_cast<unsigned>(value) : 1;
}

std::uint64_t PacketCount(IStream& stream)
{
    const Core::Property statistics = stream.GetStatistic();
    for (const auto& [key, value] : statistics.GetChildren().back().GetValues())
        if (key == "count")
            return std::get<std::uint64_t>(value);
    return UINT64_MAX;
}

// Lets the threads of a round start together, so that their references overlap.
class StartLine {
public:
    explicit StartLine(unsigned runners) : waiting(runners) {}
    void ArriveAndWait()
    {
        waiting.fetch_sub(1);
        while (waiting.load() > 0)
            std::this_thread::yield();
    }

private:
    std::atomic<unsigned> waiting;
};

// An encoder over real ADPCM MS packets (the first fetch probes), owned by the parent's script.
// The test keeps no reference to the parent: the encoder holds the only one, so the parent's
// destruction shows the encoder's.
struct Chain {
    boost::intrusive_ptr<IStreamRaw> encoder;
    std::shared_ptr<std::atomic<bool>> parentDestroyed;
    boost::intrusive_ptr<const Conf::IFormatCodec> published;  // the encoder's output format, kept by the test
    unsigned packets = 0;
};

Chain MakeChain(const EncodedAdpcm& media, unsigned packets)
{
    const boost::intrusive_ptr<FakeParentStream> parent = FakeParentStream::Make();
    parent->SetFormatCodec(Conf::MakeFormatCodec(*media.parameters));
    for (unsigned i = 0; i < packets; ++i)
        parent->AddPacket(static_cast<std::int64_t>(i) * media.samplesPerBlock, media.samplesPerBlock,
                          media.blocks[i % media.blocks.size()]);
    Chain chain;
    chain.encoder = Proc::Codec::CreateEncoderLossless(parent);
    chain.parentDestroyed = parent->DestroyedFlag();
    chain.published = chain.encoder->GetFormatCodec();
    chain.packets = packets;
    return chain;
}

// One holder's turn: references taken and dropped through every interface of the encoder, and the
// lock-free questions asked on the way. Fails the test if the encoder is gone while held.
void TakeAndDropReferences(const boost::intrusive_ptr<IStreamRaw>& held, const std::atomic<bool>& parentDestroyed)
{
    const boost::intrusive_ptr<const IRefCountable> counted(held.get());
    const boost::intrusive_ptr<IStream> stream(held.get());
    const boost::intrusive_ptr<IEncoder> encoder = boost::dynamic_pointer_cast<IEncoder>(held);
    const boost::intrusive_ptr<IEncoderLossless> lossless = boost::dynamic_pointer_cast<IEncoderLossless>(held);
    ASSERT_TRUE(encoder && lossless);
    // Counted by hand too, through each interface's own entry.
    lossless->AddRef();
    encoder->AddRef();
    stream->AddRef();
    EXPECT_GE(counted->GetRefCount(), 8u);  // the five smart pointers and the three taken by hand
    stream->Release();
    encoder->Release();
    lossless->Release();
    EXPECT_FALSE(encoder->GetEncoderFlag());
    EXPECT_FALSE(parentDestroyed.load()) << "the encoder went while references were held";
}

TEST(EncoderReferenceStress, ManyHoldersOnePullerOneStatisticsReaderDestroyOnce)
{
    const unsigned scale = StressScale();
    const unsigned holders = 6;
    const unsigned turns = 300 * scale;
    const EncodedAdpcm media = EncodeAdpcm(AV_CODEC_ID_ADPCM_MS, 2, 256, 4);
    Chain chain = MakeChain(media, 200 * scale);
    const std::atomic<bool>& parentDestroyed = *chain.parentDestroyed;

    StartLine start(holders + 2);
    std::atomic<bool> pulling{true};
    std::vector<std::thread> threads;
    // Each thread starts with a reference of its own; the test drops its one below, so the last
    // Release happens on whichever thread ends last.
    for (unsigned h = 0; h < holders; ++h)
        threads.emplace_back([&, held = chain.encoder] {
            start.ArriveAndWait();
            for (unsigned t = 0; t < turns; ++t)
                TakeAndDropReferences(held, parentDestroyed);
        });
    unsigned pulled = 0;
    threads.emplace_back([&, held = chain.encoder] {
        start.ArriveAndWait();
        std::int64_t last = -1;
        while (const boost::intrusive_ptr<IDataPacket> packet = held->GetPacket()) {
            EXPECT_GT(packet->GetTimeStamp(), last);
            last = packet->GetTimeStamp();
            ++pulled;
        }
        pulling = false;
    });
    std::uint64_t lastCount = 0;
    threads.emplace_back([&, stream = boost::intrusive_ptr<IStream>(chain.encoder.get())] {
        start.ArriveAndWait();
        do {
            const std::uint64_t count = PacketCount(*stream);
            EXPECT_GE(count, lastCount) << "the packet count went back";
            lastCount = count;
        } while (pulling.load());
        lastCount = PacketCount(*stream);
    });
    chain.encoder.reset();
    for (std::thread& thread : threads)
        thread.join();

    EXPECT_EQ(pulled, chain.packets);
    EXPECT_EQ(lastCount, chain.packets);
    EXPECT_TRUE(parentDestroyed.load()) << "the last Release did not destroy the encoder";
    EXPECT_EQ(chain.published->GetRefCount(), 1u) << "the encoder's output format is still held";
    const auto audio = boost::dynamic_pointer_cast<const Conf::IFormatCodecAudio>(chain.published);
    ASSERT_TRUE(audio);
    EXPECT_EQ(audio->GetFrameSize(), media.samplesPerBlock) << "the probe's result is not in the published format";
}

TEST(EncoderReferenceStress, LastReferencesDroppedTogetherDestroyOnce)
{
    const unsigned rounds = 100 * StressScale();
    const unsigned droppers = 8;
    const EncodedAdpcm media = EncodeAdpcm(AV_CODEC_ID_ADPCM_IMA_WAV, 1, 256, 1);
    for (unsigned round = 0; round < rounds; ++round) {
        Chain chain = MakeChain(media, 1);
        StartLine start(droppers);
        std::vector<std::thread> threads;
        for (unsigned d = 0; d < droppers; ++d) {
            // Each dropper holds the encoder through a different interface.
            boost::intrusive_ptr<const IRefCountable> held;
            switch (d % 4) {
            case 0:
                held = chain.encoder;
                break;
            case 1:
                held = boost::intrusive_ptr<IStream>(chain.encoder.get());
                break;
            case 2:
                held = boost::dynamic_pointer_cast<IEncoder>(chain.encoder);
                break;
            default:
                held = boost::dynamic_pointer_cast<IEncoderLossless>(chain.encoder);
                break;
            }
            threads.emplace_back([&start, held = std::move(held)]() mutable {
                start.ArriveAndWait();
                held.reset();
            });
        }
        chain.encoder.reset();
        for (std::thread& thread : threads)
            thread.join();
        ASSERT_TRUE(chain.parentDestroyed->load()) << "round " << round;
        ASSERT_EQ(chain.published->GetRefCount(), 1u) << "round " << round;
    }
}

}  // namespace
}  // namespace Ombrix::Testing
