// The host's exception root and core exceptions.

#include "host/CoreException.h"
#include "host/Exception.h"

#include <boost/exception/get_error_info.hpp>

namespace Ombrix {

Exception::~Exception() noexcept = default;

}  // namespace Ombrix

namespace Ombrix::Core {

CoreException::~CoreException() noexcept = default;

MemoryException::MemoryException(const std::string& message, unsigned size)
{
    *this << ErrorMemoryMessage(message) << ErrorMemorySize(size);
}

MemoryException::~MemoryException() noexcept = default;

const char* MemoryException::what() const noexcept
{
    // The message lives in the error information container, which every copy shares, so the
    // pointer stays valid as long as this object does.
    if (const std::string* message = boost::get_error_info<ErrorMemoryMessage>(*this))
        return message->c_str();
    return "Ombrix::Core::MemoryException";
}

}  // namespace Ombrix::Core
