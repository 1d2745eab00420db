#pragma once
// The host's libraries are built with default visibility; the marker keeps the interfaces' type
// information and vtables visible from plug-ins built with hidden visibility, so that dynamic casts
// and catch clauses match across the library boundary.
//
// OMBRIX_PLUGIN_EXPORT marks a plug-in's entry point, the one symbol a plug-in exports: a DLL
// exports what is marked dllexport (and then nothing else); an ELF plug-in built with hidden
// visibility exports what is marked default.
//
// On Windows the host's DLL exports what is marked and its users import it (OMBRIX_HOST_BUILDING is
// defined while the host itself is compiled): the declarations a compiler other than GCC needs.
#if defined(_WIN32)
#if defined(OMBRIX_HOST_BUILDING)
#define OMBRIX_HOST_API __declspec(dllexport)
#else
#define OMBRIX_HOST_API __declspec(dllimport)
#endif
#define OMBRIX_PLUGIN_EXPORT __declspec(dllexport)
#else
#define OMBRIX_HOST_API __attribute__((visibility("default")))
#define OMBRIX_PLUGIN_EXPORT __attribute__((visibility("default")))
#endif
