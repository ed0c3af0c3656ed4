// Which implementation of the search and of the decoding iteration runs, and on how
// many threads. Both engines give the same bytes for every thread count: the plain
// one follows the definitions step by step and is the reference for the fast one.
#pragma once

#include <string_view>

enum class Engine { Plain, Fast };

// "plain" or "fast".
const char* EngineName(Engine engine);
// Reads "plain" or "fast"; false (engine unchanged) for anything else.
bool ParseEngine(std::string_view text, Engine& engine);

// The number of threads that `requested` names: itself when it is positive, otherwise
// one per core this process may run on. (How many a job actually uses is decided by
// TeamSize in platform/ThreadPool.h.)
int ResolveThreads(int requested);
