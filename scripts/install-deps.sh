#!/usr/bin/env bash
# Installs the Debian packages listed in scripts/packages.txt, then fetches the npm packages of
# scripts/npm-packages.txt into the cache outside the repository (fetch-npm-fonts.sh). Does
# nothing when all are present; runs apt-get update only when a Debian package is missing.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

mapfile -t wanted < <(sed -e 's/#.*//' -e 's/[[:space:]]//g' "$here/packages.txt" | grep -v '^$' | sort -u)

# Names that installed packages provide: a listed virtual package such as npm is there when an
# installed package provides it (a Node.js build that carries its own npm conflicts with Debian's).
mapfile -t provided < <(dpkg-query -W -f='${db:Status-Abbrev} ${Provides}\n' 2>/dev/null |
  awk '$1 == "ii" { $1 = ""; print }' | tr ',' '\n' | sed -e 's/(.*)//' -e 's/[[:space:]]//g' | grep -v '^$' | sort -u)

missing=()
for pkg in "${wanted[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] && continue
  printf '%s\n' "${provided[@]}" | grep -qxF "$pkg" && continue
  missing+=("$pkg")
done

if ((${#missing[@]} == 0)); then
  exec "$here/fetch-npm-fonts.sh"
fi

echo "install-deps: installing ${missing[*]}"
sudo=()
if [[ $(id -u) -ne 0 ]]; then
  sudo=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
"$here/fetch-npm-fonts.sh"
