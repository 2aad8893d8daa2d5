# Lists a GoogleTest program's cases and writes the ctest file of its groups (see
# KvexTestGroups.cmake). Included by the file ctest reads when it starts.
function(kvex_write_test_groups)
  cmake_parse_arguments(ARG "" "EXECUTABLE;CMAKE;WORKING_DIRECTORY;GROUP_SIZE;DISCOVERY_TIMEOUT;OUTPUT" "PROPERTIES" ${ARGN})
  # Two programs may have suites of one name: a group's name starts with its program's.
  get_filename_component(program "${ARG_EXECUTABLE}" NAME)
  execute_process(COMMAND "${ARG_EXECUTABLE}" --gtest_list_tests
    WORKING_DIRECTORY "${ARG_WORKING_DIRECTORY}"
    TIMEOUT ${ARG_DISCOVERY_TIMEOUT}
    OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    # A test that always fails says why, instead of the program's cases quietly not running (ctest
    # knows no path to cmake of its own: the configure step passes it).
    string(REPLACE "\n" " " errors "${errors}")
    file(WRITE "${ARG_OUTPUT}"
      "add_test([==[${ARG_EXECUTABLE}_LIST_FAILED]==] [==[${ARG_CMAKE}]==] -E false)\n"
      "message(WARNING [==[listing the cases of ${ARG_EXECUTABLE} failed (${result}): ${errors}]==])\n")
    # The next run of ctest lists them again.
    file(TOUCH "${ARG_OUTPUT}.failed")
    return()
  endif()

  # Suites start in the first column ("Suite." or "Prefix/Suite/0."); their cases are indented.
  # Either may end in a comment ("  # GetParam() = ...").
  string(REPLACE ";" "\\;" listing "${listing}")
  string(REPLACE "\n" ";" lines "${listing}")
  set(suites "")
  set(suite "")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE " +#.*$" "" line "${line}")
    if(line STREQUAL "")
      continue()
    endif()
    if(line MATCHES "^ +(.+)$")
      set(name "${CMAKE_MATCH_1}")
      # Disabled cases stay out, as the program itself leaves them out.
      if(suite STREQUAL "" OR name MATCHES "^DISABLED_" OR suite MATCHES "(^|/)DISABLED_")
        continue()
      endif()
      string(MAKE_C_IDENTIFIER "${suite}" key)
      list(APPEND "cases_${key}" "${suite}.${name}")
    elseif(line MATCHES "^([^ ]+)\\.$")
      set(suite "${CMAKE_MATCH_1}")
      list(APPEND suites "${suite}")
    endif()
  endforeach()

  # A suite whose cases are registered apart (one fixture, several files) is listed once per part.
  list(REMOVE_DUPLICATES suites)

  # The properties arrive as name/value pairs.
  set(properties "")
  list(LENGTH ARG_PROPERTIES property_count)
  if(property_count GREATER 1)
    math(EXPR last "${property_count} - 2")
    foreach(i RANGE 0 ${last} 2)
      math(EXPR j "${i} + 1")
      list(GET ARG_PROPERTIES ${i} property)
      list(GET ARG_PROPERTIES ${j} value)
      string(APPEND properties " ${property} [==[${value}]==]")
    endforeach()
  endif()

  set(out "")
  foreach(suite IN LISTS suites)
    string(MAKE_C_IDENTIFIER "${suite}" key)
    set(cases ${cases_${key}})
    list(LENGTH cases count)
    if(count EQUAL 0)
      continue()
    endif()
    math(EXPR groups "(${count} + ${ARG_GROUP_SIZE} - 1) / ${ARG_GROUP_SIZE}")
    foreach(group RANGE 1 ${groups})
      math(EXPR first "(${group} - 1) * ${ARG_GROUP_SIZE}")
      list(SUBLIST cases ${first} ${ARG_GROUP_SIZE} members)
      if(ARG_GROUP_SIZE EQUAL 1)
        # One case per process: the test is named for its case.
        set(test_name "${program}:${members}")
        set(filter "${members}")
      elseif(groups EQUAL 1)
        set(test_name "${program}:${suite}")
        set(filter "${suite}.*")
      else()
        set(test_name "${program}:${suite}#${group}")
        list(JOIN members ":" filter)
      endif()
      string(APPEND out
        "add_test([==[${test_name}]==] [==[${ARG_EXECUTABLE}]==] [==[--gtest_filter=${filter}]==])\n"
        "set_tests_properties([==[${test_name}]==] PROPERTIES WORKING_DIRECTORY [==[${ARG_WORKING_DIRECTORY}]==]${properties})\n")
    endforeach()
  endforeach()
  file(WRITE "${ARG_OUTPUT}" "${out}")
  file(REMOVE "${ARG_OUTPUT}.failed")
endfunction()
