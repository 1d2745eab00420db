/*
 * Loads a plug-in library and runs its exported Registrator on the loader's own registry, throwing
 * PluginLoadError when a step fails. The steps depend on each other: the lookup needs the loaded
 * library, and the registration needs the function found. The free functions at the end forward to
 * Module.
 */
#include "host/PluginLoader.h"

#include "host/src/Module.h"

namespace Ombrix::Proc {

PluginLoadError::PluginLoadError(const std::string& message) : std::runtime_error(message) {}
PluginLoadError::~PluginLoadError() noexcept = default;

void PluginLoader::ModuleUnloader::operator()(void* loaded) const noexcept
{
    Module::Unload(loaded);
}

PluginLoader::PluginLoader(const std::string& path) : path(path)
{
    // A throw below unloads the module again: the owner is a member constructed already.
    std::string reason;
    module.reset(Module::Load(path, reason));
    if (!module)
        throw PluginLoadError(path + ": cannot load the plug-in: " + reason);
    registrator = reinterpret_cast<RegistratorFunction>(Module::FindFunction(module.get(), "Registrator"));
    if (registrator == nullptr)
        throw PluginLoadError(path + ": the library exports no Registrator");
    // A false return and a true return that leaves the registry empty are both failures; after a
    // false return the registry is not looked at.
    if (!registrator(&registry) || registry.GetFactories().empty())
        throw PluginLoadError(path + ": Registrator registered no stream factory");
}

PluginLoader::~PluginLoader() = default;

std::string ProgramFolder()
{
    return Module::ProgramFolder();
}

std::string PluginFileName(const std::string& name)
{
    return Module::FileName(name);
}

std::string PluginFolderName()
{
    return Module::PluginFolderName();
}

}  // namespace Ombrix::Proc
