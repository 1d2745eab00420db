// The host's plug-in loader, in the tool's terms.

#include "tools/lossless-remux/EncoderPlugin.h"

#include "tools/lossless-remux/Failure.h"

namespace Ombrix::Tools {

EncoderPlugin::EncoderPlugin(const std::string& path) try : loader(path) {
} catch (const Proc::PluginLoadError& error) {
    throw ToolError(error.what());
}

boost::intrusive_ptr<Proc::IEncoder> EncoderPlugin::CreateEncoder(const boost::intrusive_ptr<Proc::IStreamRaw>& parent) const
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
    return Proc::ProgramFolder() + "../lib/" + Proc::PluginFileName("EncoderLossless");
}

}  // namespace Ombrix::Tools
