// The host's one way of answering a visitor for its own streams.

#include "host/StreamVisitor.h"

namespace Ombrix::Proc::Visitors {

bool AppendStreamEntry(IStreamVisitor& visitor, const std::string& name, int frameType)
{
    switch (visitor.GetVisitorType()) {
    case VISITOR_INFO_COLLECTOR:
        if (auto* info = dynamic_cast<InfoCollector*>(&visitor)) {
            info->names.push_back(name);
            return true;
        }
        return false;
    case VISITOR_FRAME_TYPE_COLLECTOR:
        if (auto* frameTypes = dynamic_cast<FrameTypeCollector*>(&visitor)) {
            frameTypes->frameTypes.push_back(frameType);
            return true;
        }
        return false;
    default:
        return false;
    }
}

}  // namespace Ombrix::Proc::Visitors
