#pragma once
// Loads the encoder plug-in the way a host does: dlopen, the exported "Registrator" called with the
// host's factory registry, and encoders made through the factory it registered.

#include <string>

#include <boost/intrusive_ptr.hpp>

#include "host/FactoryRegistry.h"
#include "host/IEncoder.h"
#include "host/IStream.h"

namespace Ombrix::Tools {

class PluginLoader {
public:
    // Loads the library at path and registers its factory. Throws ToolError naming the path when
    // the library cannot be loaded, has no Registrator, or registers no factory.
    explicit PluginLoader(const std::string& path);
    PluginLoader(const PluginLoader&) = delete;
    PluginLoader& operator=(const PluginLoader&) = delete;
    // Unloads the library: every object it made must be gone by then, exceptions included.
    ~PluginLoader();

    // A new encoder on parent, through the registered factory. Throws ToolError when the factory
    // makes no encoder; whatever the factory throws passes unchanged.
    boost::intrusive_ptr<Proc::IEncoder> CreateEncoder(const boost::intrusive_ptr<Proc::IStreamRaw>& parent) const;

    const std::string& Path() const { return path; }

private:
    std::string path;
    void* library = nullptr;
    Proc::FactoryRegistry registry;
};

// The plug-in beside the running program: the install tree's LIBDIR/ombrix/plugins/ when it is
// there, else the build tree's ../lib/libEncoderLossless.so.
std::string DefaultPluginPath();

}  // namespace Ombrix::Tools
