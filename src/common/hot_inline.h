// Functions of the per-symbol path that must be compiled into the coding
// loops: the compiler otherwise keeps one out-of-line copy once a loop calls
// them from two places, and the call then costs more than the work.
#ifndef ZOV_COMMON_HOT_INLINE_H
#define ZOV_COMMON_HOT_INLINE_H

#if defined(__GNUC__)
#define ZOV_HOT_INLINE inline __attribute__((always_inline))
#else
#define ZOV_HOT_INLINE inline
#endif

#endif
