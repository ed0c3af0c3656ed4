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

// The number of threads to run on: `requested` when it is positive, otherwise one
// per core.
int ResolveThreads(int requested);

// While it lives, lets the parallel regions of the calling thread use fewer threads
// than asked for when the machine is loaded (when `enable` is set).
class DynamicThreads {
public:
    explicit DynamicThreads(bool enable);
    ~DynamicThreads();
    DynamicThreads(const DynamicThreads&) = delete;
    DynamicThreads& operator=(const DynamicThreads&) = delete;

private:
    bool m_changed = false;
    bool m_previous = false;
};
