# Hot loops are written once and compiled once per vector ISA level. Each level gets its own
# object library with its own flags and a namespace macro, so that no AVX2 instruction can leak
# into the code that runs on an SSE4.1-only processor.
#
#   kvex_add_isa_sources(<target> SOURCES a.cpp b.cpp)
#
# compiles each source three times and adds the objects to <target>; it may be called again for the
# same target from another folder. Inside the sources,
# KVEX_ISA_NAMESPACE expands to isa_sse4, isa_avx or isa_avx2 and KVEX_ISA_LEVEL to 0, 1 or 2,
# the numbers of the vector ISA levels that the run-time selection uses. Every global or weak
# symbol such a unit defines must lie in its own namespace (tests/CMakeLists.txt checks the
# objects with nm): an inline function emitted out of line at a higher level could otherwise be
# picked by the linker for callers on a processor without that level.
set(KVEX_ISA_LEVELS sse4 avx avx2)
set(KVEX_ISA_FLAGS_sse4 -msse4.1 -msse4.2)
set(KVEX_ISA_FLAGS_avx -msse4.1 -msse4.2 -mavx)
set(KVEX_ISA_FLAGS_avx2 -msse4.1 -msse4.2 -mavx -mavx2 -mfma -mbmi -mbmi2)
set(KVEX_ISA_NUMBER_sse4 0)
set(KVEX_ISA_NUMBER_avx 1)
set(KVEX_ISA_NUMBER_avx2 2)

function(kvex_add_isa_sources target)
  cmake_parse_arguments(ARG "" "" "SOURCES" ${ARGN})
  foreach(level IN LISTS KVEX_ISA_LEVELS)
    set(obj ${target}_isa_${level})
    # A later call (another subsystem's folder) adds its sources to the same objects.
    if(TARGET ${obj})
      target_sources(${obj} PRIVATE ${ARG_SOURCES})
      continue()
    endif()
    add_library(${obj} OBJECT ${ARG_SOURCES})
    target_compile_options(${obj} PRIVATE ${KVEX_ISA_FLAGS_${level}})
    target_compile_definitions(${obj} PRIVATE
      KVEX_ISA_NAMESPACE=isa_${level} KVEX_ISA_LEVEL=${KVEX_ISA_NUMBER_${level}})
    # The object library is compiled as its owner's own sources are: the same include paths,
    # definitions, options and dependencies.
    target_include_directories(${obj} PRIVATE $<TARGET_PROPERTY:${target},INCLUDE_DIRECTORIES>)
    target_compile_definitions(${obj} PRIVATE $<TARGET_PROPERTY:${target},COMPILE_DEFINITIONS>)
    target_compile_options(${obj} PRIVATE $<TARGET_PROPERTY:${target},COMPILE_OPTIONS>)
    target_link_libraries(${obj} PRIVATE kvex_warnings $<TARGET_PROPERTY:${target},LINK_LIBRARIES>)
    target_sources(${target} PRIVATE $<TARGET_OBJECTS:${obj}>)
    set_property(TARGET ${obj} PROPERTY KVEX_ISA_NAMESPACE isa_${level})
    set_property(GLOBAL APPEND PROPERTY KVEX_ISA_OBJECT_LIBRARIES ${obj})
  endforeach()
endfunction()
