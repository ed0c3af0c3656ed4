// Everything a model or an image buffer holds, for checking that a call left it
// exactly as it was (or as expected).
#pragma once

#include <ostream>
#include <vector>

#include "image/Dib.h"
#include "model/IFSM.h"

namespace test {

struct EntryValues {
    int domainX, domainY, rangeX, rangeY, orientation, contrast, brightness;
    bool operator==(const EntryValues&) const = default;
};
void PrintTo(const EntryValues& e, std::ostream* os);

EntryValues EntryOf(const CIFSM& m, int k);

struct ModelState {
    std::vector<int> geometry;
    std::vector<EntryValues> entries;
    bool operator==(const ModelState&) const = default;
};
ModelState StateOf(const CIFSM& m);

// Every field of `d` is zero or null (GoogleTest expectations).
void ExpectEmpty(const CDib& d);

}  // namespace test
