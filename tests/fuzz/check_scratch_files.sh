#!/bin/sh
# Runs fuzz entries with a /tmp of their own (a fresh tmpfs in a new user and mount namespace) and
# fails when anything is left in it: the entries that make files, each over its seeds to a normal
# end; then the killed entry, ended by SIGKILL once it is past its seeds, as libFuzzer ends a
# process after a crash, a timeout or too much memory (no exit handler runs).
#
#   check_scratch_files.sh KVEX_FUZZ CORPUS_ROOT KILLED_ENTRY [ENTRY...]
set -eu
if [ "${KVEX_SCRATCH_INSIDE:-}" != 1 ]; then
  if ! unshare --user --map-root-user --mount true 2>/dev/null; then
    echo "no user namespaces here: the entries cannot be given a /tmp of their own"
    exit 77
  fi
  exec env KVEX_SCRATCH_INSIDE=1 unshare --user --map-root-user --mount sh "$0" "$@"
fi
# The program and the seeds may themselves lie under /tmp (a checkout there), which the tmpfs
# hides: the program is reached from its own folder, made the working folder first, and the seeds
# through a descriptor of their folder opened before the mount.
cd "$(dirname "$1")"
fuzz=./$(basename "$1")
exec 4<"$2"
corpus=/proc/self/fd/4
killed=$3
shift 3
mount -t tmpfs tmpfs /tmp
unset TMPDIR

fail_if_left() {
  if [ -n "$(ls -A /tmp)" ]; then
    echo "$1 left files behind:"
    ls -lAR /tmp
    exit 1
  fi
}

for entry in "$@"; do
  "$fuzz" "$entry" "$corpus/$entry" --mutations 0 --seed 1 >/dev/null
  fail_if_left "$entry"
done

# The driver prints the seed line once the seeds have run, then mutates until it is killed. Its
# output comes through a pipe whose name is gone before the check.
mkfifo /tmp/output
"$fuzz" "$killed" "$corpus/$killed" --mutations 1000000000 --seed 1 >/tmp/output &
pid=$!
exec 3</tmp/output
rm /tmp/output
reached=no
while read -r line <&3; do
  case $line in
    seed*)
      reached=yes
      break
      ;;
  esac
done
kill -KILL "$pid" 2>/dev/null || true
wait "$pid" || true
if [ "$reached" != yes ]; then
  echo "$killed ended before its mutations"
  exit 1
fi
exec 3<&-
fail_if_left "$killed (killed)"
echo "nothing left behind"
