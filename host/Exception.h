#pragma once
// The host's exception root and the error information every module error carries.

#include <exception>
#include <string>

#include <boost/exception/exception.hpp>
#include <boost/exception/info.hpp>

#include "host/Export.h"

namespace Ombrix {

struct TagDescription {};
struct TagCallStack {};

// One line of English describing the failure.
using ErrorDescription = boost::error_info<TagDescription, std::string>;
// The call stack of the throwing thread, as GetCallStack() gave it.
using ErrorCallStack = boost::error_info<TagCallStack, std::string>;

// Root of the host's and the modules' exceptions. It has no data and no what() of its own: what a
// failure means travels as error information.
class OMBRIX_HOST_API Exception : public virtual std::exception, public virtual boost::exception {
public:
    Exception() = default;
    Exception(const Exception&) = default;
    ~Exception() noexcept override;
};

// The calling thread's call stack as text, one frame per line ("#N 0xADDRESS symbol"), innermost
// first, GetCallStack itself left out. Symbols come from the dynamic symbol tables only, no debug
// information is read, so that a throw stays cheap.
OMBRIX_HOST_API std::string GetCallStack();

}  // namespace Ombrix
