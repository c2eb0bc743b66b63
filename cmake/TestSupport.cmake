# The helpers the tests, the benchmarks and the tools share (tests/support/). Every binary links
# the ones it uses by name; none lists their files.
#
#     elocita_test_support          deterministic signals (TestSignals.h), the UI kit's rendering
#                                   helpers (UiKitTestHelpers.h), the host-like X error handling
#                                   (XErrors.h) and child processes run to their end (ChildRun.h),
#                                   over the plug-in's code (elocita_core)
#     elocita_host_test_support     the X error handling alone, over the JUCE built for hosting
#                                   (cmake/Tests.cmake), whose settings differ from the plug-in's
#     elocita_test_allocations      the allocation and real-time interposer (AllocationCounter.h)
#     elocita_test_main             the tests' main over the first, elocita_host_test_main over the
#                                   second (elocita_add_test_main, cmake/Tests.cmake)

#     elocita_add_x_errors(<name> <library>)
# The X error handling, compiled against the JUCE that <library> brings: one JUCE per binary.
function(elocita_add_x_errors name library)
    add_library(${name} STATIC EXCLUDE_FROM_ALL tests/support/XErrors.cpp tests/support/XErrors.h)
    target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/tests/support)
    target_link_libraries(${name} PUBLIC ${library} PRIVATE elocita_warnings)
endfunction()

elocita_add_x_errors(elocita_test_support elocita_core)
target_sources(elocita_test_support PRIVATE tests/support/TestSignals.h tests/support/UiKitTestHelpers.h)
# fork and exec: only the renderer's tests run children, and they are not built for Windows.
if(NOT WIN32)
    target_sources(elocita_test_support PRIVATE tests/support/ChildRun.cpp tests/support/ChildRun.h)
endif()

# Replaces the global operator new and, outside the address and thread sanitizers, interposes
# malloc, locks, file access and sleeping for the whole process. An object library, so that it
# reaches only the binaries that count allocations (the unit and threaded tests), and all of it:
# nothing else refers to the replacements, a static library would leave them out. It brings the
# sanitizer flags (elocita_instrumentation) by itself because it includes nothing of JUCE's, and
# reads them to know when not to interpose.
add_library(elocita_test_allocations OBJECT EXCLUDE_FROM_ALL
    tests/support/AllocationCounter.cpp tests/support/AllocationCounter.h)
target_include_directories(elocita_test_allocations PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/tests/support)
target_link_libraries(elocita_test_allocations PUBLIC elocita_instrumentation PRIVATE elocita_warnings)
