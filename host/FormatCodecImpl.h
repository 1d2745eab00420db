#pragma once
// The host's concrete format codecs: a full copy of FFmpeg codec parameters plus the frame rate
// and interlace flag. Thread-safe: a consumer may read while the producing stream amends.

#include <cstdint>
#include <mutex>

#include <boost/intrusive_ptr.hpp>
#include <boost/rational.hpp>

#include "host/FormatCodec.h"

struct AVCodecParameters;

namespace Ombrix::Conf {

// Holds codec parameters of any media type; neither a video nor an audio format codec.
class OMBRIX_HOST_API FormatCodec : public RefCounted<IFormatCodec> {
public:
    // Copies parameters (deep); throws Core::MemoryException when FFmpeg cannot.
    FormatCodec(const AVCodecParameters& parameters, boost::rational<std::int64_t> frameRate, bool interlaced);

    std::string GetFormatAttribute(const std::string& key) const override;
    boost::intrusive_ptr<IFormatCodec> Clone() const override;
    int CopyCodecParameters(AVCodecParameters* dst) const override;

protected:
    ~FormatCodec() override;

    mutable std::mutex mutex;                 // guards every field below
    AVCodecParameters* parameters = nullptr;  // owned
    boost::rational<std::int64_t> frameRate;
    bool interlaced;
};

class OMBRIX_HOST_API FormatCodecVideo : public FormatCodec, public virtual IFormatCodecVideo {
public:
    using FormatCodec::FormatCodec;

    boost::intrusive_ptr<IFormatCodec> Clone() const override;
    bool GetInterlaceFlag() const override;
    boost::rational<std::int64_t> GetFrameRate() const override;
    void SetFrameRate(const boost::rational<std::int64_t>& rate) override;

protected:
    ~FormatCodecVideo() override = default;
};

class OMBRIX_HOST_API FormatCodecAudio : public FormatCodec, public virtual IFormatCodecAudio {
public:
    using FormatCodec::FormatCodec;

    boost::intrusive_ptr<IFormatCodec> Clone() const override;
    int GetFrameSize() const override;
    void SetFrameSize(int frameSize) override;

protected:
    ~FormatCodecAudio() override = default;
};

// The format codec a host demuxer makes for a stream: a video format codec for video, an audio
// one for audio, the plain one otherwise.
OMBRIX_HOST_API boost::intrusive_ptr<IFormatCodec> MakeFormatCodec(const AVCodecParameters& parameters,
                                                                   boost::rational<std::int64_t> frameRate = 0,
                                                                   bool interlaced = false);

}  // namespace Ombrix::Conf
