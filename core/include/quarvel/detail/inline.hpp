// Inlining of the hot path: every access, sequence and operation of an
// instruction in the one function of the run loop, with the registers in
// machine registers. Sanitizer builds, whose instrumentation cost grows with the
// size of a function, leave the choice to the compiler.
#pragma once

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QUARVEL_ALWAYS_INLINE inline
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(memory_sanitizer)
#define QUARVEL_ALWAYS_INLINE inline
#endif
#endif
#ifndef QUARVEL_ALWAYS_INLINE
#define QUARVEL_ALWAYS_INLINE [[gnu::always_inline]] inline
#endif
