#!/usr/bin/env bash
# scripts/sign with a certificate made here (none is kept in the tree): a signed copy
# verifies against that certificate, a wrong password or an untrusted certificate leaves
# the exe untouched, and one changed byte breaks the signature. Without network there is
# no time-stamping service, so the signing runs with CORVID_TIMESTAMP_URL empty.
# Usage: sign.sh EXE
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
exe=$1
tmp=$root/build/e2e/sign-$$
mkdir -p "$tmp"
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

export CORVID_SIGN_PASSWORD="test-$$-$RANDOM" CORVID_TIMESTAMP_URL=
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$tmp/key.pem" -out "$tmp/cert.pem" -days 2 \
  -subj "/CN=Corvid test signer" -addext "keyUsage=critical,digitalSignature" \
  -addext "extendedKeyUsage=codeSigning" 2>/dev/null
openssl pkcs12 -export -inkey "$tmp/key.pem" -in "$tmp/cert.pem" -out "$tmp/test.pfx" \
  -passout env:CORVID_SIGN_PASSWORD
cp "$exe" "$tmp/original.exe"

# sign_copy NAME [VAR=VALUE...]: scripts/sign on a fresh copy, with the given settings.
sign_copy() {
  local name=$1
  shift
  cp "$exe" "$tmp/$name.exe"
  env "$@" "$root/scripts/sign" "$tmp/$name.exe" "$tmp/test.pfx" >"$tmp/$name.log" 2>&1
}

sign_copy wrong_password CORVID_SIGN_PASSWORD=wrong && fail "a wrong password signed"
cmp -s "$tmp/wrong_password.exe" "$tmp/original.exe" || fail "a failed signing changed the exe"
sign_copy untrusted && fail "a certificate no root vouches for passed the check"
cmp -s "$tmp/untrusted.exe" "$tmp/original.exe" || fail "a signature that did not verify was kept"

sign_copy signed CORVID_SIGN_CAFILE="$tmp/cert.pem" || fail "signing failed: $(cat "$tmp/signed.log")"
grep -q "without a time stamp" "$tmp/signed.log" || fail "signing without a time stamp went unmentioned"
osslsigncode verify -in "$tmp/signed.exe" -CAfile "$tmp/cert.pem" >"$tmp/verify.log" 2>&1 ||
  fail "the signed exe does not verify: $(cat "$tmp/verify.log")"
grep -q "Corvid test signer" "$tmp/verify.log" || fail "the signer is not the test certificate"
grep -q "Message digest algorithm  : SHA256" "$tmp/verify.log" || fail "not signed with SHA-256: $(cat "$tmp/verify.log")"

# A byte of the signed code changed: the signature no longer matches.
cp "$tmp/signed.exe" "$tmp/tampered.exe"
printf '\x90' | dd of="$tmp/tampered.exe" bs=1 seek=4096 conv=notrunc status=none
osslsigncode verify -in "$tmp/tampered.exe" -CAfile "$tmp/cert.pem" >/dev/null 2>&1 &&
  fail "a changed exe still verifies"
echo "ok"
