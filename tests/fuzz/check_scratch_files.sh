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
fuzz=$1
corpus=$2
killed=$3
shift 3

# The program, the seeds and what the program reads beside them may lie under /tmp (a checkout
# there), which the new /tmp would hide: the top folders of the old /tmp that hold them are bound
# into the new one, reached through a descriptor of the old /tmp opened before the mount (with the
# path left as it is: made canonical, it would name the new /tmp), and the check passes them over.
keep=""
for path in "$fuzz" "$corpus"; do
  real=$(realpath "$path")
  case $real in
    /tmp/?*)
      top=${real#/tmp/}
      top=${top%%/*}
      case " $keep " in *" $top "*) ;; *) keep="$keep $top" ;; esac
      ;;
  esac
done
exec 5</tmp
mount -t tmpfs tmpfs /tmp
for top in $keep; do
  mkdir "/tmp/$top"
  mount --bind --no-canonicalize "/proc/self/fd/5/$top" "/tmp/$top"
done
exec 5<&-
unset TMPDIR

# The names in /tmp other than the folders bound back (names with blanks count as their parts:
# only whether anything is there matters).
left_over() {
  for name in $(ls -A /tmp); do
    case " $keep " in *" $name "*) ;; *) echo "$name" ;; esac
  done
}

fail_if_left() {
  if [ -n "$(left_over)" ]; then
    echo "$1 left files behind:"
    for name in $(left_over); do
      ls -lAd "/tmp/$name"
      [ -d "/tmp/$name" ] && ls -lAR "/tmp/$name"
    done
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
