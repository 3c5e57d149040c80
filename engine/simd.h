// Whether the engine's SSE2 paths are compiled: where the compiler offers
// SSE2, unless the build asks for the portable code alone (cmake
// -DTHERMKIT_SIMD=OFF, which defines THERMKIT_NO_SIMD). Both give the same
// bytes; each SSE2 path is followed by the portable loop that finishes the
// work, or does all of it.
#pragma once

#if defined(__SSE2__) && !defined(THERMKIT_NO_SIMD)
#define THERMKIT_SSE2 1
#include <emmintrin.h>
#endif
