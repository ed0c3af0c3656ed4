// Chooses the kernel set: the AVX-512 one when the processor has it, the AVX2 one when
// it has AVX2 and FMA, else the portable one.
#include <atomic>

#include "coding/dsp/Arithmetic.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
// (The C library's header uses C's _Bool, which GCC's C++ takes and clang's does not.)
#if __has_include(<sys/platform/x86.h>) && !defined(__clang__)
#include <sys/platform/x86.h>
#define KORVANE_LIBC_CPU_FEATURES 1
#endif
#endif

namespace {

// Each CPUID instruction is slow inside a virtual machine, where it leaves to the host
// (some microseconds here), so the features are taken from what the C library read at
// start-up where it tells them, and otherwise read with three instructions (the
// compiler's own check reads every leaf).
#if defined(KORVANE_LIBC_CPU_FEATURES)
// "Active": the processor has the feature and the system saves its registers.
VectorSupport LibraryVectorSupport()
{
    VectorSupport support;
    support.avx2 = CPU_FEATURE_ACTIVE(AVX2) && CPU_FEATURE_ACTIVE(FMA);
    support.avx512 = support.avx2 && CPU_FEATURE_ACTIVE(AVX512F) && CPU_FEATURE_ACTIVE(AVX512DQ) &&
                     CPU_FEATURE_ACTIVE(AVX512VL);
    return support;
}
#endif

}  // namespace

VectorSupport ProcessorVectorSupport()
{
    VectorSupport support;
#if defined(__x86_64__) || defined(__i386__)
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(1, &a, &b, &c, &d))
        return support;
    const bool fma = (c & bit_FMA) != 0;
    if (!(c & bit_OSXSAVE) || !(c & bit_AVX))
        return support;
    unsigned low = 0, high = 0;
    __asm__ volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    const bool ymm = (low & 0x06) == 0x06;  // SSE and AVX state
    const bool zmm = (low & 0xE6) == 0xE6;  // and the opmask and 512-bit state
    if (!__get_cpuid_count(7, 0, &a, &b, &c, &d))
        return support;
    support.avx2 = ymm && fma && (b & bit_AVX2) != 0;
    support.avx512 = support.avx2 && zmm && (b & bit_AVX512F) != 0 && (b & bit_AVX512DQ) != 0 &&
                     (b & bit_AVX512VL) != 0;
#endif
    return support;
}

VectorSupport UsedVectorSupport()
{
#if defined(KORVANE_LIBC_CPU_FEATURES)
    static const VectorSupport support = LibraryVectorSupport();
#else
    static const VectorSupport support = ProcessorVectorSupport();
#endif
    return support;
}

namespace {

// Process-wide choice of kernel set, null until Kernels() or an explicit selection fills it.
// Kernels() reloads it on each call, so a switch affects later calls, while a reference already
// obtained still names the earlier set.
std::atomic<const CoderKernels*> g_kernels{nullptr};

const CoderKernels& Best()
{
    // Widest first: a processor that passes this test also passes the AVX2 one, so the reverse
    // order would never pick AVX-512. Both tests include the null check that the dereferences rely
    // on.
    if (Avx512Supported())
        return *Avx512Kernels();
    if (Avx2Supported())
        return *Avx2Kernels();
    return ScalarKernels();
}

}  // namespace

bool Avx2Supported()
{
    static const bool supported = Avx2Kernels() != nullptr && UsedVectorSupport().avx2;
    return supported;
}

bool Avx512Supported()
{
    static const bool supported = Avx2Supported() && Avx512Kernels() != nullptr && UsedVectorSupport().avx512;
    return supported;
}

const CoderKernels& Kernels()
{
    const CoderKernels* k = g_kernels.load(std::memory_order_acquire);
    // Threads arriving together may each run Best(), but the cached checks give them the same set.
    if (!k) {
        k = &Best();
        g_kernels.store(k, std::memory_order_release);
    }
    return *k;
}

bool UseKernels(KernelSet set)
{
    switch (set) {
    case KernelSet::Scalar: g_kernels.store(&ScalarKernels(), std::memory_order_release); return true;
    case KernelSet::Avx2:
        if (!Avx2Supported())
            return false;
        g_kernels.store(Avx2Kernels(), std::memory_order_release);
        return true;
    case KernelSet::Avx512:
        if (!Avx512Supported())
            return false;
        g_kernels.store(Avx512Kernels(), std::memory_order_release);
        return true;
    }
    // Reached only by a value outside the enumerators.
    return false;
}

void UseBestKernels()
{
    g_kernels.store(&Best(), std::memory_order_release);
}
