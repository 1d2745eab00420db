#pragma once
// Visitors walk a chain of streams from the top down (IStream::Accept); each stream appends its
// own entry to the visitor's list.

#include <string>
#include <vector>

#include "host/Export.h"

namespace Ombrix::Proc {

// Visitor kinds, as GetVisitorType reports them; other kinds belong to other hosts' visitors.
constexpr int VISITOR_INFO_COLLECTOR = 0;
constexpr int VISITOR_FRAME_TYPE_COLLECTOR = 1;

// Frame-type codes, the entries of a FrameTypeCollector.
constexpr int FRAME_TYPE_SOURCE = 0;            // packets as a demuxer read them
constexpr int FRAME_TYPE_ENCODER_LOSSLESS = 5;  // packets an EncoderLossless passed on unchanged

class OMBRIX_HOST_API IStreamVisitor {
public:
    virtual ~IStreamVisitor();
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

// The one way the host's own streams answer a visitor: name to an InfoCollector, frameType to a
// FrameTypeCollector, decided by the visitor's kind. A visitor of any other kind, or one whose kind
// does not match its class, is passed over: nothing is appended and false comes back, so a walk
// over a chain never fails on a host stream. (A plug-in may be stricter about its own entry.)
OMBRIX_HOST_API bool AppendStreamEntry(IStreamVisitor& visitor, const std::string& name, int frameType);

}  // namespace Visitors
}  // namespace Ombrix::Proc
