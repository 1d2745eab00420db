#pragma once
// Format codecs: what a stream's output is (codec, its parameters, timing).

#include <cstdint>
#include <string>

#include <boost/intrusive_ptr.hpp>
#include <boost/rational.hpp>

#include "host/Export.h"
#include "host/RefCount.h"

struct AVCodecParameters;

namespace Ombrix::Conf {

class OMBRIX_HOST_API IFormatCodec : public virtual IRefCountable {
public:
    // A readable attribute of the format, by key: "codec" (FFmpeg codec name), "media" ("audio",
    // "video", ...), "codec_id", "sample_rate", "channels", "block_align", "frame_size",
    // "width", "height", "frame_rate" ("num/den"), "interlaced" ("0"/"1"). Unknown keys answer "".
    virtual std::string GetFormatAttribute(const std::string& key) const = 0;
    // A new, independent copy: changes to it never show in this object. Throws
    // Core::MemoryException when FFmpeg cannot copy the codec parameters.
    virtual boost::intrusive_ptr<IFormatCodec> Clone() const = 0;
    // Copies this format's codec parameters, extradata included, into dst; returns FFmpeg's code
    // of avcodec_parameters_copy (negative on failure, dst then unchanged or reset).
    virtual int CopyCodecParameters(AVCodecParameters* dst) const = 0;

protected:
    ~IFormatCodec() override;
};

class OMBRIX_HOST_API IFormatCodecVideo : public virtual IFormatCodec {
public:
    static const std::string ENCODER_LOSSLESS;

    virtual bool GetInterlaceFlag() const = 0;
    virtual boost::rational<std::int64_t> GetFrameRate() const = 0;
    virtual void SetFrameRate(const boost::rational<std::int64_t>& rate) = 0;

protected:
    ~IFormatCodecVideo() override;
};

class OMBRIX_HOST_API IFormatCodecAudio : public virtual IFormatCodec {
public:
    static const std::string ENCODER_LOSSLESS;

    // Samples per channel in one frame; 0 while unknown.
    virtual int GetFrameSize() const = 0;
    virtual void SetFrameSize(int frameSize) = 0;

protected:
    ~IFormatCodecAudio() override;
};

// Fills parameters with everything a decoder of the format needs: codec type and id, sample
// format, channel layout, sample rate, block align, bits per coded sample, frame size, picture
// geometry and field order, extradata. Throws Core::MemoryException when the copy cannot be made.
OMBRIX_HOST_API void FormatCodecToCodecParameters(const boost::intrusive_ptr<const IFormatCodec>& formatCodec,
                                                  AVCodecParameters* parameters);

}  // namespace Ombrix::Conf
