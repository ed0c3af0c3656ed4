// Chooses the kernel set: the AVX-512 one when the processor has it, the AVX2 one when
// it has AVX2 and FMA, else the portable one.
#include <atomic>

#include "coding/dsp/Arithmetic.h"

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
#if defined(__x86_64__) || defined(__i386__)
    // Evaluated once, at the first call, then cached.
    static const bool supported =
        Avx2Kernels() != nullptr && __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    return supported;
#else
    return false;
#endif
}

bool Avx512Supported()
{
#if defined(__x86_64__) || defined(__i386__)
    static const bool supported = Avx2Supported() && Avx512Kernels() != nullptr && __builtin_cpu_supports("avx512f") &&
                                  __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512dq");
    return supported;
#else
    return false;
#endif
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
