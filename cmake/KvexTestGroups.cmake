# kvex_discover_test_groups(<target> GROUP_SIZE n [WORKING_DIRECTORY dir] [DISCOVERY_TIMEOUT s]
#                           [SKIP_RETURN_CODE code] [PROPERTIES name value ...])
#
# Registers a GoogleTest program's cases with ctest in groups: one ctest test per run of at most
# GROUP_SIZE cases of one suite, in one process, named "<program>:<suite>" (with "#k" after it when
# the suite takes several groups; with a GROUP_SIZE of 1, "<program>:<suite>.<case>"). A start of a
# program that links the whole core costs 0.2-1 s, a second or more under a sanitizer (the loader
# relocates it all), while most cases take a fraction of that: one process per case spent most of
# the test command starting programs. Cases still run in a fresh fixture each; a group's output
# names the cases that failed. A group exits with SKIP_RETURN_CODE when all its cases skipped. Like
# gtest_discover_tests in PRE_TEST mode, the cases are listed when ctest runs, and listed again
# whenever the program or the listing script is newer than the list, or the last listing failed.
set(_KVEX_DISCOVER_TEST_GROUPS_SCRIPT "${CMAKE_CURRENT_LIST_DIR}/KvexDiscoverTestGroups.cmake")

function(kvex_discover_test_groups target)
  cmake_parse_arguments(ARG "" "GROUP_SIZE;WORKING_DIRECTORY;DISCOVERY_TIMEOUT;SKIP_RETURN_CODE" "PROPERTIES" ${ARGN})
  if(NOT ARG_GROUP_SIZE OR ARG_GROUP_SIZE LESS 1)
    message(FATAL_ERROR "kvex_discover_test_groups(${target}): GROUP_SIZE must be at least 1")
  endif()
  if(NOT ARG_WORKING_DIRECTORY)
    set(ARG_WORKING_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}")
  endif()
  if(NOT ARG_DISCOVERY_TIMEOUT)
    set(ARG_DISCOVERY_TIMEOUT 60)
  endif()
  if(ARG_SKIP_RETURN_CODE)
    list(APPEND ARG_PROPERTIES SKIP_RETURN_CODE ${ARG_SKIP_RETURN_CODE})
  endif()
  set(base "${CMAKE_CURRENT_BINARY_DIR}/${target}_groups")
  set(tests_file "${base}_tests.cmake")
  string(CONCAT content
    "if(EXISTS [==[$<TARGET_FILE:${target}>]==])\n"
    "  if(NOT EXISTS [==[${tests_file}]==] OR\n"
    "     NOT [==[${tests_file}]==] IS_NEWER_THAN [==[$<TARGET_FILE:${target}>]==] OR\n"
    "     NOT [==[${tests_file}]==] IS_NEWER_THAN \"\${CMAKE_CURRENT_LIST_FILE}\" OR\n"
    "     NOT [==[${tests_file}]==] IS_NEWER_THAN [==[${_KVEX_DISCOVER_TEST_GROUPS_SCRIPT}]==] OR\n"
    "     EXISTS [==[${tests_file}.failed]==])\n"
    "    include([==[${_KVEX_DISCOVER_TEST_GROUPS_SCRIPT}]==])\n"
    "    kvex_write_test_groups(\n"
    "      EXECUTABLE [==[$<TARGET_FILE:${target}>]==]\n"
    "      CMAKE [==[${CMAKE_COMMAND}]==]\n"
    "      WORKING_DIRECTORY [==[${ARG_WORKING_DIRECTORY}]==]\n"
    "      GROUP_SIZE ${ARG_GROUP_SIZE}\n"
    "      DISCOVERY_TIMEOUT ${ARG_DISCOVERY_TIMEOUT}\n"
    "      PROPERTIES [==[${ARG_PROPERTIES}]==]\n"
    "      OUTPUT [==[${tests_file}]==])\n"
    "  endif()\n"
    "  include([==[${tests_file}]==])\n"
    "else()\n"
    "  add_test(${target}_NOT_BUILT ${target}_NOT_BUILT)\n"
    "endif()\n")
  file(GENERATE OUTPUT "${base}_include.cmake" CONTENT "${content}")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${base}_include.cmake")
endfunction()
