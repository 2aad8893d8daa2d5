# Fails when a program built for the thread-sanitizer stage has no test under the label that stage
# runs (`ctest -L tsan`).
#
#   cmake -DCTEST=<ctest> -DBUILD_DIR=<build dir> -DPROGRAMS=<a;b> -P KvexCheckTsanLabels.cmake
cmake_policy(SET CMP0057 NEW)
execute_process(COMMAND "${CTEST}" --test-dir "${BUILD_DIR}" -N -L tsan --show-only=json-v1
  OUTPUT_VARIABLE listing RESULT_VARIABLE result ERROR_VARIABLE errors)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "ctest could not list the tsan tests: ${errors}")
endif()

set(selected "")
string(JSON count LENGTH "${listing}" tests)
if(count GREATER 0)
  math(EXPR last "${count} - 1")
  foreach(i RANGE ${last})
    string(JSON program ERROR_VARIABLE no_command GET "${listing}" tests ${i} command 0)
    if(NOT no_command)
      list(APPEND selected "${program}")
    endif()
  endforeach()
endif()

set(missing "")
foreach(program IN LISTS PROGRAMS)
  if(NOT program IN_LIST selected)
    string(APPEND missing "  ${program}\n")
  endif()
endforeach()
if(missing)
  message(FATAL_ERROR "built for the thread-sanitizer stage, but not run by `ctest -L tsan`:\n${missing}")
endif()
list(LENGTH PROGRAMS programs)
message(STATUS "all ${programs} thread-sanitizer programs run in their stage")
