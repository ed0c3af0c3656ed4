// The test classes of the desktop, one per area.
#pragma once

#include <QObject>
#include <functional>
#include <utility>
#include <vector>

using SuiteMaker = std::pair<const char*, std::function<QObject*()>>;
std::vector<SuiteMaker>& Suites();

// Registers a test class at start-up.
#define REGISTER_SUITE(Class)                                                             \
    static const bool Class##_registered = [] {                                           \
        Suites().push_back({#Class, [] { return static_cast<QObject*>(new Class); }}); \
        return true;                                                                      \
    }();
