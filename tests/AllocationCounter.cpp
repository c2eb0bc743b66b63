/*
 * Replaces the program's global new and delete so that a test can count the heap allocations of a
 * piece of code. Each form of new ends in one of two helpers, which add to a per-thread counter
 * while at least one scope is open on that thread. A scope remembers the counter at its start and
 * reports the difference, so scopes may nest and the counter is never reset.
 */
#include "AllocationCounter.h"

#include <cstdlib>
#include <new>

namespace
{
    thread_local std::size_t allocations = 0;
    thread_local int openScopes = 0;

    void* allocate (std::size_t size)
    {
        if (openScopes > 0)
            ++allocations;

        // malloc may return null for zero bytes, which would be taken for a failure here, so an
        // empty request asks for one byte.
        if (void* p = std::malloc (size == 0 ? 1 : size))
            return p;

        throw std::bad_alloc();
    }

    void* allocateAligned (std::size_t size, std::align_val_t align)
    {
        if (openScopes > 0)
            ++allocations;

        const auto alignment = static_cast<std::size_t> (align);
        // aligned_alloc wants a multiple of the alignment: 100 bytes at 64 become 163 / 64 * 64 =
        // 128. A size of 0 stays 0 and is raised to one whole alignment below.
        const auto rounded = (size + alignment - 1) / alignment * alignment;
        if (void* p = std::aligned_alloc (alignment, rounded == 0 ? alignment : rounded))
            return p;

        throw std::bad_alloc();
    }
} // namespace

ScopedAllocationCount::ScopedAllocationCount() : start (allocations) { ++openScopes; }
ScopedAllocationCount::~ScopedAllocationCount() { --openScopes; }
std::size_t ScopedAllocationCount::count() const { return allocations - start; }

void* operator new (std::size_t size) { return allocate (size); }
void* operator new[] (std::size_t size) { return allocate (size); }
void* operator new (std::size_t size, const std::nothrow_t&) noexcept
{
    // The helper reports failure by throwing, and this form must return null instead.
    try { return allocate (size); } catch (...) { return nullptr; }
}
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept
{
    try { return allocate (size); } catch (...) { return nullptr; }
}
void* operator new (std::size_t size, std::align_val_t a) { return allocateAligned (size, a); }
void* operator new[] (std::size_t size, std::align_val_t a) { return allocateAligned (size, a); }
// Memory from malloc and from aligned_alloc is both released with free, so every form of delete
// can do the same.
void operator delete (void* p) noexcept { std::free (p); }
void operator delete[] (void* p) noexcept { std::free (p); }
void operator delete (void* p, std::size_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t) noexcept { std::free (p); }
void operator delete (void* p, std::align_val_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::align_val_t) noexcept { std::free (p); }
void operator delete (void* p, std::size_t, std::align_val_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept { std::free (p); }
