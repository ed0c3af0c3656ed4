// The kernel sets behind Kernels(): the portable one and, where the build has them, the
// vector ones.
#pragma once

#include "coding/dsp/Kernels.h"

const CoderKernels& ScalarKernels();
// Null when this build has no vector version.
const CoderKernels* Avx2Kernels();
const CoderKernels* Avx512Kernels();
