#pragma once
// The encoder plug-in as the tool uses it: loaded by the host's plug-in loader, encoders made
// through the one factory it registered, seen only through the host interfaces.

#include <string>

#include <boost/intrusive_ptr.hpp>

#include "host/IEncoder.h"
#include "host/IStream.h"
#include "host/PluginLoader.h"

namespace Ombrix::Tools {

class EncoderPlugin {
public:
    // Loads the plug-in at path. Throws ToolError with the loader's one line when it cannot.
    explicit EncoderPlugin(const std::string& path);

    // A new encoder on parent, through the registered factory. Throws ToolError when the factory
    // makes no encoder; whatever the factory throws passes unchanged.
    boost::intrusive_ptr<Proc::IEncoder> CreateEncoder(const boost::intrusive_ptr<Proc::IStreamRaw>& parent) const;

    const std::string& Path() const { return loader.GetPath(); }

private:
    Proc::PluginLoader loader;
};

// The plug-in beside the running program: in the install tree's LIBDIR/ombrix/plugins/ when it is
// there, else in the build tree's ../lib/.
std::string DefaultPluginPath();

}  // namespace Ombrix::Tools
