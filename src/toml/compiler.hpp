// Compiler-specific attributes under one name each: GCC and Clang spell
// them as [[gnu::...]] attributes, MSVC as __forceinline / __declspec (or
// not at all). They only steer inlining and code layout; no behaviour
// depends on them.
#pragma once

#if defined(_MSC_VER) && !defined(__clang__)
#include <intrin.h>  // _AddressOfReturnAddress

// Replaces `inline` too.
#define VEXIL_ALWAYS_INLINE __forceinline
#define VEXIL_NOINLINE __declspec(noinline)
#define VEXIL_COLD
// An address within the calling function's frame.
#define VEXIL_FRAME_ADDRESS() _AddressOfReturnAddress()

#else

#define VEXIL_ALWAYS_INLINE [[gnu::always_inline]] inline
#define VEXIL_NOINLINE [[gnu::noinline]]
#define VEXIL_COLD [[gnu::cold]]
#define VEXIL_FRAME_ADDRESS() __builtin_frame_address(0)
// A function compiled for more than the build's baseline (e.g. "ssse3"),
// called only where VEXIL_CPU_SUPPORTS says the processor has it (x86).
#define VEXIL_TARGET(features) [[gnu::target(features)]]
#define VEXIL_CPU_SUPPORTS(feature) (__builtin_cpu_init(), __builtin_cpu_supports(feature) != 0)

#endif
