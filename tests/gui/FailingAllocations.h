// Allocation failures on demand: the GUI tests replace the global operator new so a
// command can be made to run out of memory at a chosen size, as on a machine whose
// memory is used up, without starving the whole test process.
#pragma once

#include <cstddef>

namespace gui {

// While it lives, every allocation through operator new of at least `bytes` made on
// the calling thread fails with std::bad_alloc. Other threads and smaller
// allocations are served as usual.
class FailingAllocations {
public:
    explicit FailingAllocations(std::size_t bytes);
    ~FailingAllocations();
    FailingAllocations(const FailingAllocations&) = delete;
    FailingAllocations& operator=(const FailingAllocations&) = delete;

    // How many allocations were refused so far.
    int Refused() const;

private:
    std::size_t m_previous;
    int m_refusedBefore;
};

}  // namespace gui
