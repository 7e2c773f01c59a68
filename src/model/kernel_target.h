// The instructions of the x86-64-v3 kernel of the steps (steps.cpp): code
// under ZOV_V3_TARGET is compiled for them, and runs only where the kernel
// chosen at start-up is that one.
#ifndef ZOV_MODEL_KERNEL_TARGET_H
#define ZOV_MODEL_KERNEL_TARGET_H

#if defined(__x86_64__) && defined(__GNUC__)
#define ZOV_V3_KERNEL 1
#define ZOV_V3_TARGET \
    __attribute__((target("avx,avx2,bmi,bmi2,f16c,fma,lzcnt,movbe,popcnt,sse3,ssse3,sse4.1,sse4.2,xsave")))
#else
#define ZOV_V3_KERNEL 0
#endif

#endif
