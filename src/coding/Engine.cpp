// Engine names and the thread count a request names.
#include "coding/Engine.h"

#include "platform/ThreadPool.h"

// Turns engine names into enum values and back, and settles a requested thread count.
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
    // Zero and negative requests alike fall back to the usable cores.
    return requested > 0 ? requested : UsableCores();
}
