// Processor features beyond the x86-64 baseline (SSE2), for the few loops
// that have a second version using them.
//
// A build for the baseline may still run SSSE3 code where the processor has
// it (every x86-64 processor of the last fifteen years does): such a
// function is compiled for SSSE3 alone (VEXIL_SSSE3_TARGET) and is called
// only when toml::cpu::has_ssse3 says so; its caller is baseline code and
// always has a fallback. A build whose compiler already targets SSSE3 needs
// no check. Compilers without per-function targets (MSVC) use the fallback.
#pragma once

#include "toml/compiler.hpp"

#if defined(__SSSE3__) && !defined(VEXIL_TOML_NO_SIMD)
#include <tmmintrin.h>
#define VEXIL_SSSE3 1
#define VEXIL_SSSE3_TARGET
namespace toml::cpu {
inline constexpr bool has_ssse3 = true;
}  // namespace toml::cpu
#elif (defined(__GNUC__) || defined(__clang__)) && defined(__x86_64__) && !defined(VEXIL_TOML_NO_SIMD)
#include <tmmintrin.h>
#define VEXIL_SSSE3 1
#define VEXIL_SSSE3_TARGET VEXIL_TARGET("ssse3")
namespace toml::cpu {
// Asked once, when the module is loaded.
inline const bool has_ssse3 = VEXIL_CPU_SUPPORTS("ssse3");
}  // namespace toml::cpu
#endif
