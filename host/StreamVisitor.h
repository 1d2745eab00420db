#pragma once
// Visitors walk a chain of streams from the top down (IStream::Accept); each stream appends its
// own entry to the visitor's list.

#include <string>
#include <vector>

#include "host/Export.h"

namespace Ombrix::Proc {

class OMBRIX_HOST_API IStreamVisitor {
public:
    virtual ~IStreamVisitor();
    // 0: an InfoCollector, 1: a FrameTypeCollector; other kinds belong to other hosts' visitors.
    virtual int GetVisitorType() const = 0;
};

namespace Visitors {

// Collects the names of the streams of a chain, top first.
class OMBRIX_HOST_API InfoCollector : public IStreamVisitor {
public:
    std::vector<std::string> names;

    int GetVisitorType() const override;
};

// Collects the frame-type codes of the streams of a chain, top first.
class OMBRIX_HOST_API FrameTypeCollector : public IStreamVisitor {
public:
    std::vector<int> frameTypes;

    int GetVisitorType() const override;
};

}  // namespace Visitors
}  // namespace Ombrix::Proc
