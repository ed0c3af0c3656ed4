// The replaced global operator new that fails allocations on demand for the GUI tests.
#include "FailingAllocations.h"

#include <cstdlib>
#include <new>

namespace {

thread_local std::size_t t_failFrom = 0;  // 0: nothing fails
thread_local int t_refused = 0;

void* Allocate(std::size_t size)
{
    if (t_failFrom != 0 && size >= t_failFrom) {
        ++t_refused;
        throw std::bad_alloc();
    }
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}

}  // namespace

// Every form of the global allocation functions but the over-aligned ones is
// replaced, so each block is returned to the allocator that gave it (a sanitizer's
// runtime brings its own versions of the forms not replaced here).
void* operator new(std::size_t size)
{
    return Allocate(size);
}

void* operator new[](std::size_t size)
{
    return Allocate(size);
}

void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    try {
        return Allocate(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    try {
        return Allocate(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

void operator delete(void* p, const std::nothrow_t&) noexcept
{
    std::free(p);
}

void operator delete[](void* p, const std::nothrow_t&) noexcept
{
    std::free(p);
}

void operator delete(void* p) noexcept
{
    std::free(p);
}

void operator delete[](void* p) noexcept
{
    std::free(p);
}

void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}

void operator delete[](void* p, std::size_t) noexcept
{
    std::free(p);
}

namespace gui {

FailingAllocations::FailingAllocations(std::size_t bytes) : m_previous(t_failFrom), m_refusedBefore(t_refused)
{
    t_failFrom = bytes;
}

FailingAllocations::~FailingAllocations()
{
    t_failFrom = m_previous;
}

int FailingAllocations::Refused() const
{
    return t_refused - m_refusedBefore;
}

}  // namespace gui
