#pragma once
// Inside the host library only: throws Core::MemoryException with the call stack and the place of
// the throw site.

#include <boost/throw_exception.hpp>

#include "host/CoreException.h"
#include "host/Exception.h"

#define OMBRIX_HOST_THROW_MEMORY(message, size)                                                   \
    BOOST_THROW_EXCEPTION(::Ombrix::Core::MemoryException((message), static_cast<unsigned>(size)) \
                          << ::Ombrix::ErrorCallStack(::Ombrix::GetCallStack()))
