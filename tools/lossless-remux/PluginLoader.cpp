// dlopen + Registrator + the host's factory registry.

#include "tools/lossless-remux/PluginLoader.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>

#include "tools/lossless-remux/Failure.h"

namespace Ombrix::Tools {

PluginLoader::PluginLoader(const std::string& path) : path(path)
{
    // RTLD_LOCAL: the plug-in's own symbols stay its own; it reaches the host through libOmbrixHost.
    library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        const char* reason = dlerror();
        throw ToolError(path + ": cannot load the plug-in: " + (reason != nullptr ? reason : "unknown reason"));
    }
    auto registrator = reinterpret_cast<Proc::RegistratorFunction>(dlsym(library, "Registrator"));
    if (registrator == nullptr) {
        dlclose(library);
        throw ToolError(path + ": the library exports no Registrator");
    }
    if (!registrator(&registry) || registry.GetFactories().empty()) {
        dlclose(library);
        throw ToolError(path + ": Registrator registered no stream factory");
    }
}

PluginLoader::~PluginLoader()
{
    dlclose(library);
}

boost::intrusive_ptr<Proc::IEncoder> PluginLoader::CreateEncoder(const boost::intrusive_ptr<Proc::IStreamRaw>& parent) const
{
    // The module registers one factory; a later registration would be another module's choice.
    const boost::intrusive_ptr<Proc::IStreamRaw> stream = registry.GetFactories().front()(parent);
    boost::intrusive_ptr<Proc::IEncoder> encoder(dynamic_cast<Proc::IEncoder*>(stream.get()));
    if (!encoder)
        throw ToolError(path + ": the plug-in's factory made no encoder");
    return encoder;
}

std::string DefaultPluginPath()
{
    char self[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0)
        return "../lib/libEncoderLossless.so";
    std::string folder(self, static_cast<std::size_t>(length));
    folder.erase(folder.rfind('/') + 1);
    // An installed tool finds the plug-in in the install tree's plug-in folder; one run from the
    // build tree finds it in the build's lib/ beside bin/.
    const std::string installed = folder + OMBRIX_INSTALLED_PLUGIN_DIR "/libEncoderLossless.so";
    if (access(installed.c_str(), F_OK) == 0)
        return installed;
    return folder + "../lib/libEncoderLossless.so";
}

}  // namespace Ombrix::Tools
