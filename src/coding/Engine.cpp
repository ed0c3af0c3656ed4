#include "coding/Engine.h"

#include <thread>

#ifdef _OPENMP
#include <omp.h>
#endif

const char* EngineName(Engine engine)
{
    return engine == Engine::Plain ? "plain" : "fast";
}

bool ParseEngine(std::string_view text, Engine& engine)
{
    if (text == "plain")
        engine = Engine::Plain;
    else if (text == "fast")
        engine = Engine::Fast;
    else
        return false;
    return true;
}

int ResolveThreads(int requested)
{
    if (requested > 0)
        return requested;
#ifdef _OPENMP
    const int cores = omp_get_num_procs();
#else
    const int cores = static_cast<int>(std::thread::hardware_concurrency());
#endif
    return cores > 0 ? cores : 1;
}

DynamicThreads::DynamicThreads(bool enable)
{
#ifdef _OPENMP
    if (enable) {
        m_previous = omp_get_dynamic() != 0;
        omp_set_dynamic(1);
        m_changed = true;
    }
#else
    (void)enable;
#endif
}

DynamicThreads::~DynamicThreads()
{
#ifdef _OPENMP
    if (m_changed)
        omp_set_dynamic(m_previous ? 1 : 0);
#endif
}
