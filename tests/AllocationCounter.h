#pragma once

#include <cstddef>

// Counts heap allocations made on the calling thread while a scope is open.
class ScopedAllocationCount
{
public:
    ScopedAllocationCount();
    ~ScopedAllocationCount();
    std::size_t count() const;

private:
    std::size_t start;
};
