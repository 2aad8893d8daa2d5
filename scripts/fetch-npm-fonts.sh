#!/usr/bin/env bash
# Fetches the npm packages listed in scripts/npm-packages.txt with the npm client into the cache
# outside the repository, one folder per package: <cache>/npm/<name>-<version>/package/, where
# <cache> is $KVEX_CACHE_DIR, else $XDG_CACHE_HOME/kvex-gs, else ~/.cache/kvex-gs (the build
# looks in the same place). Each tarball is checked against its pinned SHA-512 before it is
# unpacked; a package already unpacked from the pinned tarball is not fetched again. Fails with a
# message naming the package when the registry cannot be reached or a tarball does not match.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

cache=${KVEX_CACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/kvex-gs}/npm
# A registry that does not answer fails the fetch in minutes, not after npm's default of five
# minutes per try; the caller's own settings win.
export npm_config_fetch_timeout=${npm_config_fetch_timeout:-60000}
export npm_config_fetch_retries=${npm_config_fetch_retries:-2}

fail() {
  echo "fetch-npm-fonts: $*" >&2
  exit 1
}

# The lower-case hex SHA-512 an npm "sha512-<base64>" integrity names.
integrity_hex() {
  base64 -d <<<"${1#sha512-}" | od -An -v -tx1 | tr -d ' \n'
}

sha512_hex() {
  sha512sum "$1" | cut -d' ' -f1
}

mapfile -t pins < <(sed -e 's/#.*//' "$here/npm-packages.txt" | grep -v '^[[:space:]]*$')
((${#pins[@]} > 0)) || fail "no packages in $here/npm-packages.txt"

# One fetch at a time per cache: checkouts of the same user share it.
mkdir -p "$cache"
exec 9>"$cache/.lock"
flock 9

for pin in "${pins[@]}"; do
  read -r name version integrity rest <<<"$pin"
  [[ -n "$name" && -n "$version" && "$integrity" == sha512-* && -z "$rest" ]] ||
    fail "malformed line in npm-packages.txt: $pin"
  # npm's own tarball naming: the scope's @ dropped, its slash made a dash.
  folder="$cache/$(sed -e 's/^@//' -e 's|/|-|' <<<"$name")-$version"
  stamp="$folder/.integrity"
  if [[ -f "$stamp" && "$(cat "$stamp")" == "$integrity" && -d "$folder/package" ]]; then
    continue
  fi

  command -v npm >/dev/null || fail "npm is missing: install Debian's npm (scripts/install-deps.sh)"
  work=$(mktemp -d "$cache/.fetch.XXXXXX")
  trap 'rm -rf "$work"' EXIT
  echo "fetch-npm-fonts: fetching $name@$version"
  if ! (cd "$work" && npm pack --loglevel=error "$name@$version" >"$work/npm.log" 2>&1); then
    registry=$(npm config get registry 2>/dev/null || echo "the npm registry")
    tail -n 5 "$work/npm.log" >&2 || true
    fail "cannot fetch $name@$version from $registry; the build stages fonts from it. Run scripts/install-deps.sh again once the registry can be reached."
  fi
  tarballs=("$work"/*.tgz)
  [[ ${#tarballs[@]} -eq 1 && -f "${tarballs[0]}" ]] || fail "npm pack of $name@$version gave no tarball"
  if [[ "$(sha512_hex "${tarballs[0]}")" != "$(integrity_hex "$integrity")" ]]; then
    fail "the tarball of $name@$version does not match its pinned SHA-512 in npm-packages.txt; nothing was unpacked"
  fi
  mkdir "$work/unpacked"
  tar -xzf "${tarballs[0]}" -C "$work/unpacked" --no-same-owner
  [[ -d "$work/unpacked/package" ]] || fail "the tarball of $name@$version holds no package/ folder"
  printf '%s\n' "$integrity" >"$work/unpacked/.integrity"
  rm -rf "$folder"
  mv "$work/unpacked" "$folder"
  rm -rf "$work"
  trap - EXIT
done
