#pragma once
// Throw helpers. They are macros so that BOOST_THROW_EXCEPTION records the place of the throw
// site itself (function signature, file, line), not of a shared function.

#include <string>

#include <boost/throw_exception.hpp>

#include "Proc/Errors/AddCallStack.h"
#include "Proc/Errors/Exceptions.h"

// Throws a default-constructed Type carrying description (ErrorDescription) and the call stack.
#define OMBRIX_THROW_DESCRIBED(Type, description)                             \
    do {                                                                      \
        Type ombrixError_{};                                                  \
        ombrixError_ << ::Ombrix::ErrorDescription(std::string(description)); \
        BOOST_THROW_EXCEPTION(::Ombrix::Proc::AddCallStack(ombrixError_));    \
    } while (false)

// Throws the given exception object with the call stack added: attached as information for a
// type with a boost::exception part, appended to the message for a standard type.
#define OMBRIX_THROW_WITH_STACK(exceptionObject)                           \
    do {                                                                   \
        auto ombrixError_ = (exceptionObject);                             \
        BOOST_THROW_EXCEPTION(::Ombrix::Proc::AddCallStack(ombrixError_)); \
    } while (false)
