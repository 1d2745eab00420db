#pragma once
// The step every Alloc function of FfmpegOwners.h shares, for the files that define them: the
// record in its owner, or the host's memory exception with the record's size, thrown from place.

#include <memory>

#include <boost/assert/source_location.hpp>
#include <boost/throw_exception.hpp>

#include "host/CoreException.h"
#include "Proc/Errors/AddCallStack.h"

namespace Ombrix::Proc::Ffmpeg::Detail {

template <class Record, class Deleter>
std::unique_ptr<Record, Deleter> Owned(Record* record, const char* message, const boost::source_location& place)
{
    if (record == nullptr) {
        Core::MemoryException error(message, sizeof(Record));
        boost::throw_exception(AddCallStack(error), place);
    }
    return std::unique_ptr<Record, Deleter>(record);
}

}  // namespace Ombrix::Proc::Ffmpeg::Detail
