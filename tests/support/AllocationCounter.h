#pragma once

#include <cstddef>
#include <string>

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

// Records every call that has no place on an audio thread, made on the calling thread while the
// scope is open: heap (malloc, calloc, realloc, free, the aligned forms, so new and delete too),
// mutex locks, file access (open, fopen, read, write) and sleeping. The test executable
// interposes these functions; under the address and thread sanitizers it cannot (they own
// malloc), and `available()` says false.
class ScopedRealtimeCheck
{
public:
    ScopedRealtimeCheck();
    ~ScopedRealtimeCheck();

    static bool available();

    std::size_t count() const;
    // The names of the calls seen, in order, for the failure message (the first 20).
    std::string calls() const;

private:
    std::size_t start;
};
