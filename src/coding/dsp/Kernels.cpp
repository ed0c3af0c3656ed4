// Chooses the kernel set: the vector one when the processor has AVX2 and FMA, else
// the portable one.
#include <atomic>

#include "coding/dsp/Arithmetic.h"

namespace {

std::atomic<const CoderKernels*> g_kernels{nullptr};

const CoderKernels& Best()
{
    if (Avx2Supported())
        return *Avx2Kernels();
    return ScalarKernels();
}

}  // namespace

bool Avx2Supported()
{
#if defined(__x86_64__) || defined(__i386__)
    static const bool supported =
        Avx2Kernels() != nullptr && __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    return supported;
#else
    return false;
#endif
}

const CoderKernels& Kernels()
{
    const CoderKernels* k = g_kernels.load(std::memory_order_acquire);
    if (!k) {
        k = &Best();
        g_kernels.store(k, std::memory_order_release);
    }
    return *k;
}

bool UseKernels(KernelSet set)
{
    if (set == KernelSet::Avx2 && !Avx2Supported())
        return false;
    g_kernels.store(set == KernelSet::Avx2 ? Avx2Kernels() : &ScalarKernels(), std::memory_order_release);
    return true;
}

void UseBestKernels()
{
    g_kernels.store(&Best(), std::memory_order_release);
}
