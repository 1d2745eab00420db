#include "Proc/Codecs/EncoderLossless/Factory.h"

#include "Proc/Codecs/EncoderLossless/EncoderLossless.h"

namespace Ombrix::Proc::Codec {

boost::intrusive_ptr<IStreamRaw> CreateEncoderLossless(const boost::intrusive_ptr<IStreamRaw>& parent)
{
    // A throwing constructor gives the storage back by itself (new-expression semantics).
    IStreamRaw* const encoder = new EncoderLossless(parent);
    // The one reference: the fresh object's count goes from 0 to 1.
    return boost::intrusive_ptr<IStreamRaw>(encoder);
}

}  // namespace Ombrix::Proc::Codec
