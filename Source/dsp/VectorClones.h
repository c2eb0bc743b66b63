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
#else
#define ELOCITA_VECTOR_CLONES
#endif
