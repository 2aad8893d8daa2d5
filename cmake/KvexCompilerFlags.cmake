# Flags shared by every target of the project. Results must not depend on the compiler
# fusing multiplies and adds, so contraction is off everywhere; std::fma is used where a
# fused operation is meant.
add_compile_options(-ffp-contract=off)

# Links take far more memory than compiles (the debug information of the whole core when a
# program uses most of it): Ninja runs at most one link per 2 GB of memory at a time, per 4 GB in
# the sanitizer builds, whose instrumented programs are several times larger (the fuzz program's
# link held 2.7 GB when it carried the core, so eight such links at once come near a 23 GB
# machine's memory). LLVM's linker does a link of the whole core in a third of GNU ld's time with
# no more memory, and is used where it is installed (Debian package lld). mold (1.10) is not: it
# held more than 8 GB for a link that GNU ld does with 40 MB, so parallel links ran the machine out
# of memory.
include(CheckLinkerFlag)
check_linker_flag(CXX -fuse-ld=lld KVEX_HAVE_LLD)
if(KVEX_HAVE_LLD)
  add_link_options(-fuse-ld=lld)
else()
  message(STATUS "lld not found: links use the compiler's default linker (install lld for faster links)")
endif()

# An instrumented program that carries the whole core is some 400 MB, and the address-sanitizer
# build has about a hundred test programs: each one linking its own copy filled a CI machine's disk
# and spent most of that build's time in links. There the test programs that use the core share one
# library of it, kvex_test_core (tests/CMakeLists.txt), and the graphics library front inside it
# shows its symbols to them as the core's other parts do. The libFuzzer build links no test program.
set(KVEX_SHARED_TEST_CORE OFF)
if(KVEX_SANITIZE AND NOT KVEX_LIBFUZZER AND KVEX_BUILD_TESTS)
  set(KVEX_SHARED_TEST_CORE ON)
endif()
cmake_host_system_information(RESULT kvex_memory_mib QUERY TOTAL_PHYSICAL_MEMORY)
if(KVEX_SANITIZE OR KVEX_SANITIZE_THREAD)
  set(kvex_link_memory_mib 4096)
else()
  set(kvex_link_memory_mib 2048)
endif()
math(EXPR kvex_default_link_jobs "${kvex_memory_mib} / ${kvex_link_memory_mib}")
if(kvex_default_link_jobs LESS 1)
  set(kvex_default_link_jobs 1)
endif()
set(KVEX_LINK_JOBS ${kvex_default_link_jobs} CACHE STRING "Links Ninja runs at the same time")
set_property(GLOBAL APPEND PROPERTY JOB_POOLS kvex_link=${KVEX_LINK_JOBS})
set(CMAKE_JOB_POOL_LINK kvex_link)

# The core's archive holds several hundred megabytes of objects with their debug information, and
# every program's link waits for it. A thin archive lists the objects instead of copying them, so
# it is written in a moment and takes no space of its own; the linkers read it as any archive.
foreach(lang C CXX ASM)
  set(CMAKE_${lang}_ARCHIVE_CREATE "<CMAKE_AR> qcT <TARGET> <LINK_FLAGS> <OBJECTS>")
  set(CMAKE_${lang}_ARCHIVE_APPEND "<CMAKE_AR> qT <TARGET> <LINK_FLAGS> <OBJECTS>")
endforeach()

# Warnings apply to the project's own code; they are added per target through
# kvex_project_warnings so that third-party headers pulled in as SYSTEM stay quiet.
add_library(kvex_warnings INTERFACE)
target_compile_options(kvex_warnings INTERFACE -Wall -Wextra)

# -fsanitize=undefined leaves out float-to-integer conversions out of range, which guest floats
# reach easily: they are checked as well.
if(KVEX_SANITIZE)
  add_compile_options(-fsanitize=address,undefined,float-cast-overflow -fno-omit-frame-pointer
    -fno-sanitize-recover=undefined,float-cast-overflow)
  add_link_options(-fsanitize=address,undefined,float-cast-overflow)
  add_compile_definitions(KVEX_SANITIZE=1)
endif()

# The libFuzzer build (scripts/fuzz.sh): every object carries the coverage counters libFuzzer
# steers by; only the fuzz programs link libFuzzer itself (tests/fuzz/CMakeLists.txt).
if(KVEX_LIBFUZZER)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang" OR NOT KVEX_SANITIZE)
    message(FATAL_ERROR "KVEX_LIBFUZZER needs clang and KVEX_SANITIZE (see scripts/fuzz.sh)")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

# ThreadSanitizer cannot be combined with AddressSanitizer; its build runs only the programs that
# test code shared between threads (kvex_add_test ... TSAN).
if(KVEX_SANITIZE_THREAD)
  if(KVEX_SANITIZE)
    message(FATAL_ERROR "KVEX_SANITIZE and KVEX_SANITIZE_THREAD exclude each other")
  endif()
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
  add_compile_definitions(KVEX_SANITIZE_THREAD=1)
endif()

# Under a sanitizer the same code runs several times slower. The fuzz entry points divide their
# mutation counts by this in the sanitizer builds (tests/fuzz/CMakeLists.txt), so that stage runs
# every seed and path in a fraction of the time; the normal build keeps the full counts.
if(KVEX_SANITIZE OR KVEX_SANITIZE_THREAD)
  set(KVEX_TEST_COUNT_DIVISOR 4)
else()
  set(KVEX_TEST_COUNT_DIVISOR 1)
endif()

# Backtraces, sanitizer reports and profiles need function names and line numbers, not variable
# locations: minimal debug information keeps them readable while objects shrink five- to eightfold,
# which is most of what every program's link reads (each test program links the whole core
# statically). A build for stepping through the code in a debugger turns the full information on.
option(KVEX_FULL_DEBUG_INFO "Full debug information (variables and types) instead of line tables" OFF)
if(NOT KVEX_FULL_DEBUG_INFO)
  add_compile_options(-g1)
endif()

