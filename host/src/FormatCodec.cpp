// The host's concrete format codecs.

#include "host/FormatCodecImpl.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/avutil.h>
}

#include "host/FfmpegCompat.h"
#include "host/src/HostThrow.h"

namespace Ombrix::Conf {

// Keeps a private copy of a stream's FFmpeg codec parameters, beside a frame rate and an interlace
// flag, and answers questions about them. MakeFormatCodec picks the plain, video or audio class,
// and the constructor copies the caller's record, so the caller keeps its own. From then on the
// methods here that read or change this state hold the object's mutex, which lets one thread set a
// value while another reads, clones or copies out the record.
FormatCodec::FormatCodec(const AVCodecParameters& source, boost::rational<std::int64_t> frameRate, bool interlaced)
    : parameters(avcodec_parameters_alloc()), frameRate(frameRate), interlaced(interlaced)
{
    if (parameters == nullptr)
        OMBRIX_HOST_THROW_MEMORY("Unable to allocate memory", sizeof(AVCodecParameters));
    if (avcodec_parameters_copy(parameters, &source) < 0) {
        // The destructor does not run for a constructor that throws.
        avcodec_parameters_free(&parameters);
        OMBRIX_HOST_THROW_MEMORY("Unable to copy codec parameters", sizeof(AVCodecParameters));
    }
}

FormatCodec::~FormatCodec()
{
    avcodec_parameters_free(&parameters);
}

// Numbers come back as decimal text. The rate is a fraction in lowest terms, since boost::rational
// reduces it: 50/2 reads "25/1". An unknown key gives an empty string, not an error, as does
// "media" for a type FFmpeg has no name for.
std::string FormatCodec::GetFormatAttribute(const std::string& key) const
{
    const std::lock_guard<std::mutex> lock(mutex);
    const AVCodecParameters& p = *parameters;
    if (key == "codec")
        return avcodec_get_name(p.codec_id);
    if (key == "media") {
        const char* media = av_get_media_type_string(p.codec_type);
        return media != nullptr ? media : "";
    }
    if (key == "codec_id")
        return std::to_string(static_cast<int>(p.codec_id));
    if (key == "sample_rate")
        return std::to_string(p.sample_rate);
    if (key == "channels")
        return std::to_string(FfmpegCompat::ChannelCount(p));
    if (key == "block_align")
        return std::to_string(p.block_align);
    if (key == "frame_size")
        return std::to_string(p.frame_size);
    if (key == "width")
        return std::to_string(p.width);
    if (key == "height")
        return std::to_string(p.height);
    if (key == "frame_rate")
        return std::to_string(frameRate.numerator()) + '/' + std::to_string(frameRate.denominator());
    if (key == "interlaced")
        return interlaced ? "1" : "0";
    return {};
}

boost::intrusive_ptr<IFormatCodec> FormatCodec::Clone() const
{
    // Held until the new object has copied the record, so a setter on another thread cannot change
    // it halfway.
    const std::lock_guard<std::mutex> lock(mutex);
    return new FormatCodec(*parameters, frameRate, interlaced);
}

// Replaces what dst held and returns FFmpeg's code, negative on failure; dst stays the caller's to
// free.
int FormatCodec::CopyCodecParameters(AVCodecParameters* dst) const
{
    if (dst == nullptr)
        return AVERROR(EINVAL);
    const std::lock_guard<std::mutex> lock(mutex);
    return avcodec_parameters_copy(dst, parameters);
}

// Overridden so that the copy is again a video codec; the base version would return a plain
// FormatCodec.
boost::intrusive_ptr<IFormatCodec> FormatCodecVideo::Clone() const
{
    const std::lock_guard<std::mutex> lock(mutex);
    return new FormatCodecVideo(*parameters, frameRate, interlaced);
}

bool FormatCodecVideo::GetInterlaceFlag() const
{
    const std::lock_guard<std::mutex> lock(mutex);
    return interlaced;
}

boost::rational<std::int64_t> FormatCodecVideo::GetFrameRate() const
{
    const std::lock_guard<std::mutex> lock(mutex);
    return frameRate;
}

void FormatCodecVideo::SetFrameRate(const boost::rational<std::int64_t>& rate)
{
    const std::lock_guard<std::mutex> lock(mutex);
    // Only this member changes, so CopyCodecParameters does not pass the new rate on.
    frameRate = rate;
}

boost::intrusive_ptr<IFormatCodec> FormatCodecAudio::Clone() const
{
    const std::lock_guard<std::mutex> lock(mutex);
    return new FormatCodecAudio(*parameters, frameRate, interlaced);
}

int FormatCodecAudio::GetFrameSize() const
{
    const std::lock_guard<std::mutex> lock(mutex);
    return parameters->frame_size;
}

void FormatCodecAudio::SetFrameSize(int frameSize)
{
    const std::lock_guard<std::mutex> lock(mutex);
    // Written into the record itself, so later clones, copies and the "frame_size" attribute carry
    // it.
    parameters->frame_size = frameSize;
}

boost::intrusive_ptr<IFormatCodec> MakeFormatCodec(const AVCodecParameters& parameters,
                                                   boost::rational<std::int64_t> frameRate, bool interlaced)
{
    switch (parameters.codec_type) {
    case AVMEDIA_TYPE_VIDEO:
        return new FormatCodecVideo(parameters, frameRate, interlaced);
    case AVMEDIA_TYPE_AUDIO:
        return new FormatCodecAudio(parameters, frameRate, interlaced);
    default:
        // Other types, subtitles for example, still get the attributes and the parameter copy.
        return new FormatCodec(parameters, frameRate, interlaced);
    }
}

}  // namespace Ombrix::Conf
