#pragma once

// The hottest functions are built for wider vector units too, and the loader picks what the
// processor has. No clones under the sanitizers: their runtimes are not up yet when the loader
// resolves them. No fused multiply-adds in any clone: they would round differently from the
// others, and every build is to give the same result. The engine's sources are compiled with
// -ffp-contract=off (cmake/Core.cmake), which GCC keeps for every clone, so the clones need no
// attribute of their own for it.
#if defined(__x86_64__) && defined(__linux__) && defined(__GNUC__) && ! defined(__clang__) && ! defined(__SANITIZE_ADDRESS__) \
    && ! defined(__SANITIZE_THREAD__)
#define ELOCITA_VECTOR_CLONES __attribute__ ((target_clones ("avx512f", "avx2", "default")))
#define ELOCITA_WIDE_VECTORS 1
#elif defined(__x86_64__) && defined(_WIN32) && defined(__GNUC__) && ! defined(__clang__)
// Windows' executables have no loader-resolved clones (ifunc): the clones are made by hand there
// (ELOCITA_CHOSEN_CLONES: a body inlined into one function per vector unit) and picked by what
// the processor reported when the library was loaded.
#define ELOCITA_VECTOR_CLONES
#define ELOCITA_WIDE_VECTORS 1
#define ELOCITA_CHOSEN_CLONES 1
#define ELOCITA_CLONE_BODY __attribute__ ((always_inline)) inline

namespace elo
{
enum class VectorUnit
{
    plain,
    avx2,
    avx512
};

// Set while the library loads, so that the audio thread only reads it.
inline const VectorUnit vectorUnit = []
{
    __builtin_cpu_init();
    return __builtin_cpu_supports ("avx512f") ? VectorUnit::avx512 : __builtin_cpu_supports ("avx2") ? VectorUnit::avx2 : VectorUnit::plain;
}();
} // namespace elo
#else
#define ELOCITA_VECTOR_CLONES
#endif
