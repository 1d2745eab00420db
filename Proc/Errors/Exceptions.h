#pragma once
// The module's exception classes. None carries data of its own and none puts a message into its
// std::exception part: the description travels as ErrorDescription information, the call stack
// as ErrorCallStack, and the throw place in the boost::exception part (see Throw.h).

#include "host/Exception.h"

namespace Ombrix::Proc {

// Common base to catch; never thrown directly.
class ProcException : public virtual Exception {};

// Preparing an FFmpeg decoding context failed.
class ParserException : public virtual ProcException {};

// The encoder's own frame-size probe failed.
class EncoderException : public virtual ProcException {};

}  // namespace Ombrix::Proc
