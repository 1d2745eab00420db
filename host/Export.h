#pragma once
// The host's libraries are built with default visibility; the marker keeps the interfaces' type
// information and vtables visible from plug-ins built with hidden visibility, so that dynamic casts
// and catch clauses match across the library boundary.
#if defined(_WIN32)
#define OMBRIX_HOST_API
#else
#define OMBRIX_HOST_API __attribute__((visibility("default")))
#endif
