// Format codecs: deep, independent clones that keep their kind, attributes, and the copy into
// the codec parameters a decoder is opened with.

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/mem.h>
}

#include <gtest/gtest.h>

#include "Proc/Wrappers/FfmpegOwners.h"
#include "host/FfmpegCompat.h"
#include "host/FormatCodecImpl.h"

namespace Ombrix::Conf {
namespace {

using Parameters = Proc::Ffmpeg::CodecParametersPtr;

Parameters NewParameters()
{
    return Proc::Ffmpeg::AllocCodecParameters();
}

// Replaces the extradata that p owns. The buffer must come from FFmpeg's allocator, because FFmpeg
// frees it along with the parameters. It is longer than the data by the zeroed padding that
// libavcodec requires, since its readers may run past the end; extradata_size counts the real
// bytes only, so two bytes give a size of 2.
void SetExtradata(AVCodecParameters& p, const std::vector<uint8_t>& bytes)
{
    // Lets the function be called on parameters that already hold extradata without leaking the
    // old buffer.
    av_freep(&p.extradata);
    p.extradata = static_cast<uint8_t*>(av_mallocz(bytes.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    if (!p.extradata)
        throw std::bad_alloc();
    std::memcpy(p.extradata, bytes.data(), bytes.size());
    p.extradata_size = static_cast<int>(bytes.size());
}

// ADPCM IMA WAV as a WAV demuxer would describe it, frame size not yet known.
Parameters AdpcmParameters()
{
    Parameters p = NewParameters();
    p->codec_type = AVMEDIA_TYPE_AUDIO;
    p->codec_id = AV_CODEC_ID_ADPCM_IMA_WAV;
    p->format = AV_SAMPLE_FMT_S16P;
    p->sample_rate = 22050;
    // FFmpeg releases differ in the fields that hold the channel layout, so the tests set and
    // compare it through FfmpegCompat.
    FfmpegCompat::SetDefaultChannelLayout(*p, 2);
    p->block_align = 1024;
    p->bits_per_coded_sample = 4;
    // The tests below rely on this 0: it lets them tell an untouched original from a clone whose
    // frame size was set.
    p->frame_size = 0;
    SetExtradata(*p, {0xf9, 0x03});
    return p;
}

Parameters VideoParameters()
{
    Parameters p = NewParameters();
    p->codec_type = AVMEDIA_TYPE_VIDEO;
    p->codec_id = AV_CODEC_ID_MPEG2VIDEO;
    p->width = 720;
    p->height = 576;
    p->field_order = AV_FIELD_TT;
    SetExtradata(*p, {1, 2, 3, 4, 5});
    return p;
}

// Copies just the extradata_size real bytes, so comparisons leave the padding out.
std::vector<uint8_t> Extradata(const AVCodecParameters& p)
{
    return std::vector<uint8_t>(p.extradata, p.extradata + p.extradata_size);
}

// Runs the same checks on a codec and on its clone for three media types. A subtitle stream is the
// case that gets neither the video nor the audio interface.
TEST(MakeFormatCodec, ChoosesTheKindFromTheMediaType)
{
    const Parameters audio = AdpcmParameters();
    const Parameters video = VideoParameters();
    Parameters subtitle = NewParameters();
    subtitle->codec_type = AVMEDIA_TYPE_SUBTITLE;
    subtitle->codec_id = AV_CODEC_ID_SUBRIP;

    struct Case {
        const char* name;
        // Borrowed: the handles above own the parameters and outlive the loop.
        const AVCodecParameters* parameters;
        bool isVideo;
        bool isAudio;
    };
    for (const Case& c : {Case{"audio", audio.get(), false, true}, Case{"video", video.get(), true, false},
                          Case{"subtitle", subtitle.get(), false, false}}) {
        SCOPED_TRACE(c.name);
        // The frame rate is passed for the audio and subtitle cases too, so the kind must follow
        // from codec_type and not from a rate being given.
        const boost::intrusive_ptr<IFormatCodec> codec = MakeFormatCodec(*c.parameters, {25, 1}, false);
        const boost::intrusive_ptr<IFormatCodec> clone = codec->Clone();
        // The clone keeps the dynamic kind, which consumers reach by dynamic cast.
        for (const IFormatCodec* object : {codec.get(), clone.get()}) {
            EXPECT_EQ(dynamic_cast<const IFormatCodecVideo*>(object) != nullptr, c.isVideo);
            EXPECT_EQ(dynamic_cast<const IFormatCodecAudio*>(object) != nullptr, c.isAudio);
        }
        EXPECT_NE(codec.get(), clone.get());
        // A count of 1 on each side shows that the clone is counted by itself and holds no
        // reference to the original.
        EXPECT_EQ(codec->GetRefCount(), 1u);
        EXPECT_EQ(clone->GetRefCount(), 1u);
    }
}

TEST(FormatCodec, KeepsADeepCopyOfTheParametersItWasMadeFrom)
{
    Parameters source = AdpcmParameters();
    const boost::intrusive_ptr<IFormatCodec> codec = MakeFormatCodec(*source);
    source.reset();  // the format codec must not point into the record it copied

    const Parameters copy = NewParameters();
    // Reads the values back after the source is freed; a codec that had kept the source's
    // extradata pointer would read released memory here.
    FormatCodecToCodecParameters(codec, copy.get());
    EXPECT_EQ(copy->sample_rate, 22050);
    EXPECT_EQ(Extradata(*copy), (std::vector<uint8_t>{0xf9, 0x03}));
}

TEST(FormatCodecAudio, CloneIsIndependentOfTheOriginal)
{
    const Parameters source = AdpcmParameters();
    boost::intrusive_ptr<IFormatCodec> original = MakeFormatCodec(*source);
    const boost::intrusive_ptr<IFormatCodec> clone = original->Clone();
    // The pointer form of the cast gives null on a wrong kind, which the next line turns into a
    // test failure before the pointer is used.
    auto* clonedAudio = dynamic_cast<IFormatCodecAudio*>(clone.get());
    ASSERT_NE(clonedAudio, nullptr);

    // Any value other than 0 would do; the change must show in the clone, both through the getter
    // and as an attribute, and leave the original at 0.
    clonedAudio->SetFrameSize(2041);
    EXPECT_EQ(clonedAudio->GetFrameSize(), 2041);
    EXPECT_EQ(dynamic_cast<IFormatCodecAudio&>(*original).GetFrameSize(), 0);
    EXPECT_EQ(original->GetFormatAttribute("frame_size"), "0");
    EXPECT_EQ(clone->GetFormatAttribute("frame_size"), "2041");

    // Extradata is the clone's own: it stays readable after the original is gone.
    const Parameters fromOriginal = NewParameters();
    // Taken while the original still exists. This copy keeps its own buffer allocated to the end
    // of the test, so the address comparison below cannot be upset by memory being reused.
    original->CopyCodecParameters(fromOriginal.get());
    original.reset();
    const Parameters fromClone = NewParameters();
    // FFmpeg style result: negative means failure. The checks after it read the filled record, so
    // the test stops here if the copy failed.
    ASSERT_GE(clone->CopyCodecParameters(fromClone.get()), 0);
    EXPECT_EQ(Extradata(*fromClone), (std::vector<uint8_t>{0xf9, 0x03}));
    EXPECT_NE(fromClone->extradata, fromOriginal->extradata);
    EXPECT_EQ(fromClone->frame_size, 2041);
}

TEST(FormatCodecVideo, CloneIsIndependentOfTheOriginal)
{
    const Parameters source = VideoParameters();
    const boost::intrusive_ptr<IFormatCodec> original = MakeFormatCodec(*source, {25, 1}, true);
    const boost::intrusive_ptr<IFormatCodec> clone = original->Clone();
    // The reference form of the cast throws std::bad_cast on a wrong kind, which fails the test
    // without a null check.
    auto& originalVideo = dynamic_cast<IFormatCodecVideo&>(*original);
    auto& clonedVideo = dynamic_cast<IFormatCodecVideo&>(*clone);

    // The flag and the rate come from the arguments of MakeFormatCodec, not from the codec
    // parameters, so the clone has to carry them separately.
    EXPECT_TRUE(clonedVideo.GetInterlaceFlag());
    EXPECT_EQ(clonedVideo.GetFrameRate(), boost::rational<std::int64_t>(25, 1));
    // Changes the clone alone: it answers 50/1 from here on while the original stays at 25/1, in
    // the getters and in the attribute text.
    clonedVideo.SetFrameRate({50, 1});
    EXPECT_EQ(clonedVideo.GetFrameRate(), boost::rational<std::int64_t>(50, 1));
    EXPECT_EQ(originalVideo.GetFrameRate(), boost::rational<std::int64_t>(25, 1));
    EXPECT_EQ(original->GetFormatAttribute("frame_rate"), "25/1");
    EXPECT_EQ(clone->GetFormatAttribute("frame_rate"), "50/1");
}

// Asks an audio and a video codec for attributes by key and compares the text of the answers.
// Numbers come back in decimal and flags as 0 or 1.
TEST(FormatCodec, AnswersTheDocumentedAttributes)
{
    const Parameters audio = AdpcmParameters();
    const Parameters video = VideoParameters();
    const boost::intrusive_ptr<IFormatCodec> audioCodec = MakeFormatCodec(*audio);
    // 30000 and 1001 have no common factor, so the rational keeps them as they are and the
    // attribute reads 30000/1001 rather than a rounded 29.97.
    const boost::intrusive_ptr<IFormatCodec> videoCodec = MakeFormatCodec(*video, {30000, 1001}, true);
    struct Case {
        const IFormatCodec* codec;
        const char* key;
        std::string expected;
    };
    // An unknown key gives an empty string, not an exception, and an audio codec still answers the
    // video key "interlaced" with 0. The expected codec_id is built from the enum, so the table
    // does not depend on its number.
    const Case cases[] = {
        {audioCodec.get(), "codec", "adpcm_ima_wav"},
        {audioCodec.get(), "media", "audio"},
        {audioCodec.get(), "codec_id", std::to_string(static_cast<int>(AV_CODEC_ID_ADPCM_IMA_WAV))},
        {audioCodec.get(), "sample_rate", "22050"},
        {audioCodec.get(), "channels", "2"},
        {audioCodec.get(), "block_align", "1024"},
        {audioCodec.get(), "frame_size", "0"},
        {audioCodec.get(), "interlaced", "0"},
        {audioCodec.get(), "no such key", ""},
        {videoCodec.get(), "codec", "mpeg2video"},
        {videoCodec.get(), "media", "video"},
        {videoCodec.get(), "width", "720"},
        {videoCodec.get(), "height", "576"},
        {videoCodec.get(), "frame_rate", "30000/1001"},
        {videoCodec.get(), "interlaced", "1"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.codec->GetFormatAttribute(c.key), c.expected) << c.key;
}

TEST(FormatCodecToCodecParameters, FillsEverythingADecoderNeeds)
{
    const Parameters source = AdpcmParameters();
    // Has to be set before the codec is made, because the codec copies the parameters at that
    // moment and does not see later changes to source.
    source->frame_size = 2041;
    const boost::intrusive_ptr<const IFormatCodec> codec = MakeFormatCodec(*source);

    // The target already holds extradata of its own, which the copy replaces.
    const Parameters target = NewParameters();
    // Six bytes, longer than the two that replace them, so a size or content left over from the
    // old buffer would show in the comparison below.
    SetExtradata(*target, {9, 9, 9, 9, 9, 9});
    FormatCodecToCodecParameters(codec, target.get());

    EXPECT_EQ(target->codec_type, AVMEDIA_TYPE_AUDIO);
    EXPECT_EQ(target->codec_id, AV_CODEC_ID_ADPCM_IMA_WAV);
    EXPECT_EQ(target->format, AV_SAMPLE_FMT_S16P);
    EXPECT_TRUE(FfmpegCompat::SameChannelLayout(*target, *source));
    EXPECT_EQ(FfmpegCompat::ChannelCount(*target), 2);
    EXPECT_EQ(target->sample_rate, 22050);
    EXPECT_EQ(target->block_align, 1024);
    EXPECT_EQ(target->bits_per_coded_sample, 4);
    EXPECT_EQ(target->frame_size, 2041);
    EXPECT_EQ(Extradata(*target), (std::vector<uint8_t>{0xf9, 0x03}));
    // Each record frees its own extradata, so a shared buffer would be freed twice.
    EXPECT_NE(target->extradata, source->extradata);

    // The parameters open the decoder they describe.
    const AVCodec* decoder = avcodec_find_decoder(target->codec_id);
    // A null decoder means that the FFmpeg build lacks it; the steps below need one.
    ASSERT_NE(decoder, nullptr);
    const Proc::Ffmpeg::CodecContextPtr context = Proc::Ffmpeg::AllocCodecContext(decoder);
    // The parameters must be in the context before avcodec_open2, which runs the decoder's own
    // setup on them and fails if they do not suit it.
    EXPECT_GE(avcodec_parameters_to_context(context.get(), target.get()), 0);
    EXPECT_EQ(avcodec_open2(context.get(), decoder, nullptr), 0);
}

TEST(FormatCodecToCodecParameters, RefusesNullArguments)
{
    const Parameters source = AdpcmParameters();
    const boost::intrusive_ptr<const IFormatCodec> codec = MakeFormatCodec(*source);
    const Parameters target = NewParameters();
    // In each call only one argument is null and the other is valid, so each of the two checks is
    // shown to work by itself.
    EXPECT_THROW(FormatCodecToCodecParameters(nullptr, target.get()), std::invalid_argument);
    EXPECT_THROW(FormatCodecToCodecParameters(codec, nullptr), std::invalid_argument);
}

// A consumer reads and clones while the producing stream amends the frame size.
TEST(FormatCodecAudio, ReadsAndClonesWhileAnotherThreadAmends)
{
    const Parameters source = AdpcmParameters();
    const boost::intrusive_ptr<IFormatCodec> codec = MakeFormatCodec(*source);
    // Borrowed from codec, which has to outlive the writer thread that uses it; join() below sees
    // to that.
    auto& audio = dynamic_cast<IFormatCodecAudio&>(*codec);
    std::atomic<bool> done{false};
    std::thread writer([&] {
        // The sizes rise strictly from 1 to 2000, which is what lets the reader treat any step
        // backwards as an error.
        for (int i = 1; i <= 2000; ++i)
            audio.SetFrameSize(i);
        done = true;
    });
    int last = 0;
    // Ends when the writer has finished, or after 100000 clones if the writer is slower. The loop
    // may also run zero times when the writer finishes first; the final check still holds then.
    for (int reads = 0; reads < 100000 && !done; ++reads) {
        // The temporary clone lives until the end of this full statement, so the reference into it
        // is valid while GetFrameSize runs.
        const int now = dynamic_cast<IFormatCodecAudio&>(*codec->Clone()).GetFrameSize();
        EXPECT_GE(now, last);  // values only grow, so a torn or stale copy would show
        last = now;
    }
    // Needed before the thread object is destroyed, as a std::thread that is still joinable ends
    // the program. It also makes the last write, 2000, certain to be seen below.
    writer.join();
    EXPECT_EQ(audio.GetFrameSize(), 2000);
}

}  // namespace
}  // namespace Ombrix::Conf
