#!/usr/bin/env bash
# Builds the allowed probe (it must compile), then every upward probe (each must fail,
# and fail because its header is not found, not for another reason).
set -uo pipefail
build=$1 allowed=$2
shift 2
fail=0
if ! out=$(cmake --build "$build" --target "$allowed" 2>&1); then
  echo "the allowed probe does not build:"; echo "$out"; exit 1
fi
for probe in "$@"; do
  target=${probe%%:*} header=${probe#*:}
  if out=$(cmake --build "$build" --target "$target" 2>&1); then
    echo "FAIL: $target built, so its library can include $header"; fail=1
  elif ! grep -q "$header: No such file or directory" <<<"$out"; then
    echo "FAIL: $target failed for another reason:"; echo "$out" | tail -5; fail=1
  else
    echo "ok: $target cannot include $header"
  fi
done
exit $fail
