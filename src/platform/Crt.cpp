// The runtime-library behaviours the coder depends on, pinned down.
#include "platform/Crt.h"

namespace {
thread_local std::uint32_t g_randState = 1;
}

void CrtSrand(std::uint32_t seed)
{
    g_randState = seed;
}

int CrtRand()
{
    g_randState = g_randState * 214013u + 2531011u;
    return static_cast<int>((g_randState >> 16) & 0x7FFF);
}
