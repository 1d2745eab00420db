// From a host format codec to the FFmpeg codec parameters a decoder is opened with.

#include <stdexcept>

extern "C" {
#include <libavcodec/codec_par.h>
}

#include "host/FormatCodec.h"
#include "host/src/HostThrow.h"

namespace Ombrix::Conf {

void FormatCodecToCodecParameters(const boost::intrusive_ptr<const IFormatCodec>& formatCodec,
                                  AVCodecParameters* parameters)
{
    if (!formatCodec || parameters == nullptr)
        BOOST_THROW_EXCEPTION(std::invalid_argument("FormatCodecToCodecParameters: null argument"));
    // The format codec keeps a full parameter record; copying it carries every field a decoder
    // needs, extradata included.
    if (formatCodec->CopyCodecParameters(parameters) < 0)
        OMBRIX_HOST_THROW_MEMORY("Unable to copy codec parameters", sizeof(AVCodecParameters));
}

}  // namespace Ombrix::Conf
