// The host's plug-in loader, in the tool's terms.

#include "tools/lossless-remux/chain/EncoderPlugin.h"

#include <filesystem>

#include "tools/lossless-remux/report/Failure.h"

namespace Ombrix::Tools {

EncoderPlugin::EncoderPlugin(const std::string& path)
try : loader(path) {
} catch (const Proc::PluginLoadError& error) {
    throw ToolError(error.what());
}

boost::intrusive_ptr<Proc::IEncoder>
EncoderPlugin::CreateEncoder(const boost::intrusive_ptr<Proc::IStreamRaw>& parent) const
{
    // The module registers one factory; a later registration would be another module's choice.
    const boost::intrusive_ptr<Proc::IStreamRaw> stream = loader.GetFactories().front()(parent);
    boost::intrusive_ptr<Proc::IEncoder> encoder(dynamic_cast<Proc::IEncoder*>(stream.get()));
    if (!encoder)
        throw ToolError(Path() + ": the plug-in's factory made no encoder");
    return encoder;
}

std::string DefaultPluginPath()
{
    const std::string folder = Proc::ProgramFolder();
    const std::string file = Proc::PluginFileName("EncoderLossless");
    // An installed tool finds the plug-in in the install tree's plug-in folder; one run from the
    // build tree finds it where the build puts it (Proc::PluginFolderName).
    const std::string installed = folder + OMBRIX_INSTALLED_PLUGIN_DIR "/" + file;
    std::error_code ignored;
    if (std::filesystem::exists(installed, ignored))
        return installed;
    return folder + Proc::PluginFolderName() + file;
}

}  // namespace Ombrix::Tools
