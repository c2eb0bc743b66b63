/*
 * Counts heap allocations, and calls that may block, made by the current thread while a scope
 * object is open. Replaced operator new and delete feed ScopedAllocationCount; where interposing
 * is on, replaced C functions such as malloc, read and pthread_mutex_lock feed ScopedRealtimeCheck
 * through violation. Totals are thread-local and only grow: each scope notes the total at its
 * start and reports the difference, so scopes can nest. A scope must be opened, read and closed on
 * one thread, and work on other threads does not show in it.
 */
#include "AllocationCounter.h"

#include <cstdlib>
#include <new>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizers replace malloc and its relatives themselves, and a second set of replacements
// would get in their way.
#define ELOCITA_INTERPOSE 0
#elif defined(_WIN32)
// A Windows executable's functions do not replace those of the DLLs it imports: nothing to
// interpose there. Allocations are still counted, through operator new.
#define ELOCITA_INTERPOSE 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
// Tested on a line of its own, since a compiler without __has_feature could not parse the
// expression.
#define ELOCITA_INTERPOSE 0
#endif
#endif
#ifndef ELOCITA_INTERPOSE
// What remains is taken to be a system with glibc, whose internal names are used below.
#define ELOCITA_INTERPOSE 1
#endif

namespace
{
thread_local std::size_t allocations = 0;
// A depth rather than a flag, so that closing an inner scope leaves the outer one counting.
thread_local int openScopes = 0;

void* allocate (std::size_t size)
{
    // Counted before the attempt, so an allocation that fails counts too.
    if (openScopes > 0)
        ++allocations;

    // operator new must return a real pointer even for size 0, while malloc (0) may return null.
    // With interposing on, this call also reaches the malloc below and is recorded by an open
    // real-time check.
    if (void* p = std::malloc (size == 0 ? 1 : size))
        return p;

    throw std::bad_alloc();
}

void* allocateAligned (std::size_t size, std::align_val_t align)
{
    if (openScopes > 0)
        ++allocations;

    const auto alignment = static_cast<std::size_t> (align);
    // aligned_alloc wants a multiple of the alignment, so the size is rounded up: 100 bytes at 64
    // become (100 + 63) / 64 * 64 = 128. Size 0 stays 0 and is replaced by one whole alignment
    // below.
    const auto rounded = (size + alignment - 1) / alignment * alignment;
#ifdef _WIN32
    // No aligned_alloc in Windows' C runtime; its aligned blocks have a free of their own.
    if (void* p = _aligned_malloc (rounded == 0 ? alignment : rounded, alignment))
#else
    if (void* p = std::aligned_alloc (alignment, rounded == 0 ? alignment : rounded))
#endif
        return p;

    throw std::bad_alloc();
}

// Real-time check: plain thread-locals (no constructors), so that reading them from inside
// malloc never allocates.
thread_local int realtimeScopes = 0;
thread_local std::size_t realtimeViolations = 0;
// Pointers to string literals, so recording a name copies and allocates nothing.
thread_local const char* realtimeNames[20] {};

// Called only by the interposed functions, which sanitizer builds leave out.
[[maybe_unused]] void violation (const char* name) noexcept
{
    if (realtimeScopes <= 0)
        return;

    // The 20 slots serve the thread, not one check. Later calls are still counted, but their names
    // are not kept.
    if (realtimeViolations < std::size (realtimeNames))
        realtimeNames[realtimeViolations] = name;
    ++realtimeViolations;
}
} // namespace

ScopedAllocationCount::ScopedAllocationCount() : start (allocations) { ++openScopes; }
ScopedAllocationCount::~ScopedAllocationCount() { --openScopes; }
std::size_t ScopedAllocationCount::count() const { return allocations - start; }

ScopedRealtimeCheck::ScopedRealtimeCheck() : start (realtimeViolations) { ++realtimeScopes; }
ScopedRealtimeCheck::~ScopedRealtimeCheck() { --realtimeScopes; }
// Decided at compile time. When false, nothing calls violation and count() stays 0, so a test
// should ask here before it takes 0 as a result.
bool ScopedRealtimeCheck::available() { return ELOCITA_INTERPOSE != 0; }
std::size_t ScopedRealtimeCheck::count() const { return realtimeViolations - start; }

std::string ScopedRealtimeCheck::calls() const
{
    std::string names;
    // Begins at this check's first call and stops at the last slot. A malloc followed by a free
    // reads "malloc, free".
    for (auto i = start; i < realtimeViolations && i < std::size (realtimeNames); ++i)
        names += std::string (i > start ? ", " : "") + realtimeNames[i];
    return names;
}

void* operator new (std::size_t size) { return allocate (size); }
void* operator new[] (std::size_t size) { return allocate (size); }
void* operator new (std::size_t size, const std::nothrow_t&) noexcept
{
    // The function is noexcept, so a bad_alloc that got out would end the program; this form
    // reports failure as null. The attempt has been counted by then.
    try
    {
        return allocate (size);
    }
    catch (...)
    {
        return nullptr;
    }
}
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept
{
    try
    {
        return allocate (size);
    }
    catch (...)
    {
        return nullptr;
    }
}
void* operator new (std::size_t size, std::align_val_t a) { return allocateAligned (size, a); }
void* operator new[] (std::size_t size, std::align_val_t a) { return allocateAligned (size, a); }
// Matches the malloc in allocate. Releases are not part of ScopedAllocationCount's number.
void operator delete (void* p) noexcept { std::free (p); }
void operator delete[] (void* p) noexcept { std::free (p); }
void operator delete (void* p, std::size_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t) noexcept { std::free (p); }
#ifdef _WIN32
// Blocks from _aligned_malloc must go back through _aligned_free; plain free cannot release them.
void operator delete (void* p, std::align_val_t) noexcept { _aligned_free (p); }
void operator delete[] (void* p, std::align_val_t) noexcept { _aligned_free (p); }
void operator delete (void* p, std::size_t, std::align_val_t) noexcept { _aligned_free (p); }
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept { _aligned_free (p); }
#else
// Blocks from aligned_alloc are released with plain free.
void operator delete (void* p, std::align_val_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::align_val_t) noexcept { std::free (p); }
void operator delete (void* p, std::size_t, std::align_val_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept { std::free (p); }
#endif

#if ELOCITA_INTERPOSE
//==============================================================================
// The executable's own definitions come first in symbol lookup, so every library in the process
// (JUCE, the C++ runtime) calls these. Each records the call when a check is open on this thread
// and passes it on: heap calls to glibc's internal entry points, the rest to the next definition.
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

extern "C"
{
    // Called directly instead of through dlsym, which may itself allocate and would then come back
    // into these functions.
    void* __libc_malloc (size_t);
    void* __libc_calloc (size_t, size_t);
    void* __libc_realloc (void*, size_t);
    void* __libc_memalign (size_t, size_t);
    void __libc_free (void*);

    void* malloc (size_t size)
    {
        violation ("malloc");
        return __libc_malloc (size);
    }
    void* calloc (size_t n, size_t size)
    {
        violation ("calloc");
        return __libc_calloc (n, size);
    }
    void* realloc (void* p, size_t size)
    {
        violation ("realloc");
        return __libc_realloc (p, size);
    }
    void free (void* p)
    {
        // Freeing null does no work, so it is not recorded.
        if (p != nullptr)
            violation ("free");
        __libc_free (p);
    }
    void* aligned_alloc (size_t alignment, size_t size)
    {
        violation ("aligned_alloc");
        return __libc_memalign (alignment, size);
    }
    void* memalign (size_t alignment, size_t size)
    {
        violation ("memalign");
        return __libc_memalign (alignment, size);
    }
    int posix_memalign (void** out, size_t alignment, size_t size)
    {
        violation ("posix_memalign");
        void* p = __libc_memalign (alignment, size);
        // posix_memalign reports failure by its return value; *out is left as it was.
        if (p == nullptr)
            return 12; // ENOMEM
        *out = p;
        return 0;
    }
}

namespace
{
// RTLD_NEXT searches after the object that holds this code, so the wrapper finds the library's
// function and not itself. The result is kept in `cached`.
template <typename Function>
Function next (Function& cached, const char* name) noexcept
{
    // Still needed beside resolveNext: a library's start-up code may call a wrapper before that
    // has run.
    if (cached == nullptr)
        cached = reinterpret_cast<Function> (dlsym (RTLD_NEXT, name));
    return cached;
}

using OpenFn = int (*) (const char*, int, ...);
using FopenFn = FILE* (*) (const char*, const char*);
using ReadFn = ssize_t (*) (int, void*, size_t);
using WriteFn = ssize_t (*) (int, const void*, size_t);
using UsleepFn = int (*) (useconds_t);
using SleepFn = unsigned (*) (unsigned);
using NanosleepFn = int (*) (const timespec*, timespec*);
using ClockNanosleepFn = int (*) (clockid_t, int, const timespec*, timespec*);
using MutexLockFn = int (*) (pthread_mutex_t*);

// Zero before any code runs, as all statics are, which the null test in next relies on.
OpenFn realOpen, realOpen64;
FopenFn realFopen, realFopen64;
ReadFn realRead;
WriteFn realWrite;
UsleepFn realUsleep;
SleepFn realSleep;
NanosleepFn realNanosleep;
ClockNanosleepFn realClockNanosleep;
MutexLockFn realMutexLock;

// Resolved before main, while nothing checks, so that a first call inside a check does not
// run the dynamic linker.
__attribute__ ((constructor)) void resolveNext()
{
    next (realOpen, "open");
    next (realOpen64, "open64");
    next (realFopen, "fopen");
    next (realFopen64, "fopen64");
    next (realRead, "read");
    next (realWrite, "write");
    next (realUsleep, "usleep");
    next (realSleep, "sleep");
    next (realNanosleep, "nanosleep");
    next (realClockNanosleep, "clock_nanosleep");
    next (realMutexLock, "pthread_mutex_lock");
}

mode_t modeArgument (int flags, va_list args)
{
    // The caller passes a mode only with O_CREAT or O_TMPFILE; reading one otherwise would fetch
    // an argument that is not there. O_TMPFILE consists of several bits, one shared with
    // O_DIRECTORY, so all of them must match. O_WRONLY | O_CREAT with 0644 gives 0644, O_RDONLY
    // gives 0.
    return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE ? (mode_t) va_arg (args, int) : 0;
}
} // namespace

extern "C"
{
    int open (const char* path, int flags, ...)
    {
        violation ("open");
        va_list args;
        va_start (args, flags);
        const auto mode = modeArgument (flags, args);
        va_end (args);
        // The mode is passed on in any case; open ignores it when the flags create nothing.
        return next (realOpen, "open") (path, flags, mode);
    }
    int open64 (const char* path, int flags, ...)
    {
        violation ("open64");
        va_list args;
        va_start (args, flags);
        const auto mode = modeArgument (flags, args);
        va_end (args);
        return next (realOpen64, "open64") (path, flags, mode);
    }
    FILE* fopen (const char* path, const char* mode)
    {
        violation ("fopen");
        return next (realFopen, "fopen") (path, mode);
    }
    FILE* fopen64 (const char* path, const char* mode)
    {
        violation ("fopen64");
        return next (realFopen64, "fopen64") (path, mode);
    }
    ssize_t read (int fd, void* data, size_t size)
    {
        violation ("read");
        return next (realRead, "read") (fd, data, size);
    }
    ssize_t write (int fd, const void* data, size_t size)
    {
        violation ("write");
        return next (realWrite, "write") (fd, data, size);
    }
    // Recorded even when the mutex is free, since a lock may wait. A try-lock is a different
    // function and is not recorded.
    int pthread_mutex_lock (pthread_mutex_t* m)
    {
        violation ("pthread_mutex_lock");
        return next (realMutexLock, "pthread_mutex_lock") (m);
    }
    // The sleep functions are recorded whatever the time asked for, even 0.
    int usleep (useconds_t us)
    {
        violation ("usleep");
        return next (realUsleep, "usleep") (us);
    }
    unsigned sleep (unsigned s)
    {
        violation ("sleep");
        return next (realSleep, "sleep") (s);
    }
    int nanosleep (const timespec* request, timespec* remaining)
    {
        violation ("nanosleep");
        return next (realNanosleep, "nanosleep") (request, remaining);
    }
    int clock_nanosleep (clockid_t clock, int flags, const timespec* request, timespec* remaining)
    {
        violation ("clock_nanosleep");
        return next (realClockNanosleep, "clock_nanosleep") (clock, flags, request, remaining);
    }
}
#endif
