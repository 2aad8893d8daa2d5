# Fails when a per-ISA object defines a global or weak symbol outside its own namespace.
#
#   cmake -DNM=<nm> -DNAMESPACE=isa_avx2 -DOBJECTS=<a.o;b.o> -P KvexCheckIsaSymbols.cmake
#
# A symbol counts as the namespace's own when its mangled name is an entity nested in it: a
# function or variable (_ZN...), a const or ref-qualified member (_ZNK..., _ZNR...), a local
# static (_ZZN...), or its vtable, typeinfo, name or guard (_ZTV, _ZTI, _ZTS, _ZGV). The one
# compiler-made helper every C++ unit with exceptions defines is allowed too.
string(LENGTH "${NAMESPACE}" length)
set(own "^_Z(T[VIST]|GV|TH|TW)?Z?N[rVKRO]*${length}${NAMESPACE}")
set(allowed "^DW\\.ref\\.__gxx_personality_v0$")

set(failures "")
foreach(object IN LISTS OBJECTS)
  execute_process(COMMAND "${NM}" --defined-only --extern-only "${object}"
    OUTPUT_VARIABLE listing RESULT_VARIABLE result ERROR_VARIABLE errors)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "nm failed on ${object}: ${errors}")
  endif()
  string(REPLACE "\n" ";" lines "${listing}")
  foreach(line IN LISTS lines)
    if(line STREQUAL "")
      continue()
    endif()
    string(REGEX REPLACE "^.* [A-Za-z] " "" symbol "${line}")
    if(NOT symbol MATCHES "${own}" AND NOT symbol MATCHES "${allowed}")
      execute_process(COMMAND c++filt "${symbol}" OUTPUT_VARIABLE readable OUTPUT_STRIP_TRAILING_WHITESPACE)
      string(APPEND failures "  ${object}: ${line} (${readable})\n")
    endif()
  endforeach()
endforeach()

if(failures)
  message(FATAL_ERROR "Symbols outside ${NAMESPACE}:\n${failures}")
endif()
list(LENGTH OBJECTS count)
message(STATUS "${count} objects define symbols only inside ${NAMESPACE}")
