#pragma once
// The host's core exceptions.

#include <string>

#include <boost/exception/info.hpp>

#include "host/Exception.h"

namespace Ombrix::Core {

struct TagMemoryMessage {};
struct TagMemorySize {};
using ErrorMemoryMessage = boost::error_info<TagMemoryMessage, std::string>;
// Byte size of the structure whose allocation failed.
using ErrorMemorySize = boost::error_info<TagMemorySize, unsigned>;

class OMBRIX_HOST_API CoreException : public virtual Exception {
public:
    CoreException() = default;
    CoreException(const CoreException&) = default;
    ~CoreException() noexcept override;
};

// An allocation failed. Message and size are kept as error information, so they survive every
// copy Boost makes (wrapping, capture for another thread); what() answers the message.
class OMBRIX_HOST_API MemoryException : public virtual CoreException {
public:
    MemoryException(const std::string& message, unsigned size);
    MemoryException(const MemoryException&) = default;
    ~MemoryException() noexcept override;

    const char* what() const noexcept override;
};

}  // namespace Ombrix::Core
