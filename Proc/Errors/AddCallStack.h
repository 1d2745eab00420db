#pragma once
// Attaches the calling thread's call stack to an exception about to be thrown.

#include <string>
#include <type_traits>

#include <boost/exception/exception.hpp>

#include "host/Exception.h"

namespace Ombrix::Proc {

// For an exception with a boost::exception part: attaches GetCallStack() as ErrorCallStack and
// returns e itself.
template <class E, std::enable_if_t<std::is_base_of_v<boost::exception, E>, int> = 0>
E& AddCallStack(E& e)
{
    e << ErrorCallStack(GetCallStack());
    return e;
}

// For a standard exception without one: a new exception of the same type whose message is
// e.what(), a line feed and GetCallStack(). e is left unchanged.
template <class E, std::enable_if_t<!std::is_base_of_v<boost::exception, E>, int> = 0>
E AddCallStack(const E& e)
{
    return E(std::string(e.what()) + '\n' + GetCallStack());
}

}  // namespace Ombrix::Proc
