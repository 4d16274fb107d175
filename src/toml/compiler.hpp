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

#endif
