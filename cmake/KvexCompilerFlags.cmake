# Flags shared by every target of the project. Results must not depend on the compiler
# fusing multiplies and adds, so contraction is off everywhere; std::fma is used where a
# fused operation is meant.
add_compile_options(-ffp-contract=off)

# Every test program links the whole core statically; mold links them several times faster than
# the default linker, which is most of an incremental build.
include(CheckLinkerFlag)
check_linker_flag(CXX -fuse-ld=mold KVEX_HAVE_MOLD)
if(KVEX_HAVE_MOLD)
  add_link_options(-fuse-ld=mold)
endif()

# One link of a test program maps the whole core with its debug information, several GB at once:
# a parallel build runs only a few links together so that it stays within memory, while the
# compile jobs keep every core busy (mold uses all cores for one link anyway).
set(KVEX_LINK_JOBS 2 CACHE STRING "How many programs a parallel build links at the same time")
set_property(GLOBAL APPEND PROPERTY JOB_POOLS kvex_link=${KVEX_LINK_JOBS})
set(CMAKE_JOB_POOL_LINK kvex_link)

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
  # Sanitizer reports need function names and line numbers, not variable locations: minimal
  # debug information keeps their stacks readable while the build trees stay a fraction of the
  # size (every test program links the whole core statically).
  add_compile_options(-g1)
else()
  set(KVEX_TEST_COUNT_DIVISOR 1)
endif()

