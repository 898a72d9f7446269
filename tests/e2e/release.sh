#!/usr/bin/env bash
# scripts/release twice on the same commit: the two archives are the same bytes, and the
# archive holds the two stripped exes, CZYTAJ.txt and a SHA256SUMS that matches them.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
tmp=$root/build/e2e/release-$$
mkdir -p "$tmp"
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

for run in first second; do
  started=$(date +%s)
  CORVID_DIST_DIR=$tmp/$run "$root/scripts/release" >"$tmp/$run.log" 2>&1 ||
    fail "scripts/release ($run): $(tail -20 "$tmp/$run.log")"
  echo "release $run run: $(($(date +%s) - started)) s"
done
cat "$tmp/first.log"
zips=("$tmp"/first/CorvidAC-*.zip)
[ "${#zips[@]}" -eq 1 ] && [ -f "${zips[0]}" ] || fail "no single CorvidAC-<version>.zip: $(ls "$tmp/first")"
name=$(basename "${zips[0]}")
cmp "$tmp/first/$name" "$tmp/second/$name" || fail "two releases of one commit differ"
(cd "$tmp/first" && sha256sum -c --quiet "$name.sha256") || fail "$name.sha256 does not match"
/usr/bin/python3 "$root/tests/e2e/check_release.py" "$tmp/first/$name" "$root/CMakeLists.txt" \
  "$(git -C "$root" log -1 --format=%ct HEAD)"
echo "ok"
