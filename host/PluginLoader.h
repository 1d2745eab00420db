#pragma once
// How the host loads a plug-in module: the module file is loaded, its exported "Registrator" is
// called once with the loader's own factory registry, and streams are then made through the
// factories it registered.
//
// Lifetime: the module's code and data stay loaded exactly as long as the loader lives. Everything
// the plug-in made must be gone before the loader is destroyed: its streams and format codecs,
// packets it handed out, and exceptions it threw (a caught exception object, a
// boost::exception_ptr holding one), since their destructors and type information live in the
// module. So make the loader first and hold it outside everything made through it: a local
// declared before the objects, or a member declared before them, is destroyed after them. Loaders
// of one file share the module; it is unloaded when the last of them goes.
//
// Not copyable, not movable (the registry's factories point into the module). A loader is used
// from one thread at a time; the factories it hands out may be called from any thread.

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/Export.h"
#include "host/FactoryRegistry.h"

namespace Ombrix::Proc {

// A module that cannot be used as a plug-in. what() is one line naming the file and the cause.
class OMBRIX_HOST_API PluginLoadError : public std::runtime_error {
public:
    explicit PluginLoadError(const std::string& message);
    PluginLoadError(const PluginLoadError&) = default;
    ~PluginLoadError() noexcept override;
};

class OMBRIX_HOST_API PluginLoader {
public:
    // Loads the module at path and calls its Registrator with the loader's registry. Throws
    // PluginLoadError, leaving nothing loaded, with one of:
    //   "PATH: cannot load the plug-in: REASON"         (the operating system's reason)
    //   "PATH: the library exports no Registrator"
    //   "PATH: Registrator registered no stream factory" (also when it reports failure)
    explicit PluginLoader(const std::string& path);
    ~PluginLoader();
    PluginLoader(const PluginLoader&) = delete;
    PluginLoader& operator=(const PluginLoader&) = delete;

    const std::string& GetPath() const { return path; }
    // The module's entry, for a host that registers its factories elsewhere as well.
    RegistratorFunction GetRegistrator() const { return registrator; }
    // What Registrator registered, in order; never empty.
    const std::vector<StreamFactory>& GetFactories() const { return registry.GetFactories(); }

private:
    struct ModuleUnloader {
        void operator()(void* module) const noexcept;
    };

    std::string path;
    std::unique_ptr<void, ModuleUnloader> module;  // the platform's handle
    RegistratorFunction registrator = nullptr;
    FactoryRegistry registry;
};

// The folder of the running program, ending in a separator; empty when it cannot be told.
OMBRIX_HOST_API std::string ProgramFolder();
// The file name the platform gives the module name: "libNAME.so" on POSIX, "NAME.dll" on Windows.
OMBRIX_HOST_API std::string PluginFileName(const std::string& name);
// Where plug-ins are installed, relative to ProgramFolder(): "../lib/" on POSIX; empty on Windows,
// where a program's DLLs sit beside it.
OMBRIX_HOST_API std::string PluginFolderName();

}  // namespace Ombrix::Proc
