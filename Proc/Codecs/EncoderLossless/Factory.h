#pragma once
// The plug-in's one stream factory, registered with the host by Registrator.

#include <boost/intrusive_ptr.hpp>

#include "host/IStream.h"

namespace Ombrix::Proc::Codec {

// A new EncoderLossless on parent, returned as its IStreamRaw interface holding the one reference
// (count 1). The caller keeps its own reference to parent; the encoder takes one of its own.
// Constructor failures leave unchanged and leave nothing behind; never returns an empty pointer.
boost::intrusive_ptr<IStreamRaw> CreateEncoderLossless(const boost::intrusive_ptr<IStreamRaw>& parent);

}  // namespace Ombrix::Proc::Codec
