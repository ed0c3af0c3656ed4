// The kernel sets behind Kernels(): the portable one and, where the build has it, the
// vector one.
#pragma once

#include "coding/dsp/Kernels.h"

const CoderKernels& ScalarKernels();
// Null when this build has no vector version.
const CoderKernels* Avx2Kernels();
