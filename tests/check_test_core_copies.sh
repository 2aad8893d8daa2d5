#!/bin/sh
# Fails when a program that links the shared test core holds a copy of one of its objects. A
# program links the core's archives too (its libraries name them), and the linker copies in any
# object that defines a symbol the library does not show (one the core keeps hidden): the program
# then runs two copies of that code and its data, and the core's copy is never set up. Such a
# program must carry its own core (OWN_CORE in tests/CMakeLists.txt).
#
#   check_test_core_copies.sh TEST_CORE PROGRAM...
set -eu
core=$1
shift
list=$(mktemp)
trap 'rm -f "$list"' EXIT
# Every symbol the library defines, those it keeps inside too; not the ones every link makes.
nm --defined-only "$core" | awk 'NF == 3 && $2 ~ /^[TtDdBbRr]$/ { print $3 }' |
  grep -v -e '^_init$' -e '^_fini$' -e '^_end$' -e '^_edata$' -e '^__bss_start$' -e '^_GLOBAL_' -e '^_sub_' -e '^__asan' -e '^__odr_asan' |
  sort -u >"$list"
failed=0
for program in "$@"; do
  copies=$(nm --defined-only --extern-only "$program" | awk 'NF == 3 && $2 ~ /^[TDBR]$/ { print $3 }' | sort -u |
    comm -12 "$list" -)
  if [ -n "$copies" ]; then
    echo "$program holds copies of the shared test core's objects:"
    printf '%s\n' "$copies" | c++filt | head -n 10 | sed 's/^/  /'
    failed=1
  fi
done
[ "$failed" -eq 0 ] && echo "$# programs hold no copy of the shared test core"
exit "$failed"
