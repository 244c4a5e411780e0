#!/usr/bin/env bash
# scripts/sign.sh as a vendor uses it, with a throw-away certificate: the signed copy
# verifies against that certificate and no other, still passes the artifact check, and,
# when a runner is given (Wine, where the build's loader runs here), runs.
#   tests/artifact/sign_test.sh <bm_updater.exe> <x86|amd64> <version> <time stamp> [<runner> [<runner args>...]]
# BM_PYTHON3 is the build's Python (it imports pefile).
set -euo pipefail
exe=$1 arch=$2 version=$3 timestamp=$4
runner=("${@:5}")
here=$(cd "$(dirname "$0")" && pwd)
sign=$here/../../scripts/sign.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

certificate() {  # certificate NAME: NAME.pem and NAME.p12 (password in $password)
  openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/O=Brindlemark/CN=$1" \
    -addext "keyUsage=critical,digitalSignature" -addext "extendedKeyUsage=codeSigning" \
    -keyout "$work/$1.key" -out "$work/$1.pem" 2>/dev/null
  openssl pkcs12 -export -inkey "$work/$1.key" -in "$work/$1.pem" -out "$work/$1.p12" -passout "pass:$password"
}
password='throw-away pass'
certificate vendor
certificate stranger

# Signed into a copy that ships with its symbols file, as a vendor ships it.
mkdir "$work/ship"
cp "$exe" "$(dirname "$exe")/bm_updater.exe.debug" "$work/ship/"
BM_SIGN_PKCS12=$work/vendor.p12 BM_SIGN_PASSWORD=$password "$sign" "$work/ship/bm_updater.exe"
cmp -s "$exe" "$work/ship/bm_updater.exe" && { echo "FAIL: the signed file is the unsigned one"; exit 1; }

osslsigncode verify -CAfile "$work/vendor.pem" -in "$work/ship/bm_updater.exe" >"$work/verify.log" 2>&1 || {
  cat "$work/verify.log"; echo "FAIL: the signature does not verify against the signing certificate"; exit 1; }
grep -q 'SHA256' "$work/verify.log" || { cat "$work/verify.log"; echo "FAIL: no SHA-256 digest"; exit 1; }
if osslsigncode verify -CAfile "$work/stranger.pem" -in "$work/ship/bm_updater.exe" >/dev/null 2>&1; then
  echo "FAIL: the signature verifies against a certificate that did not sign"; exit 1
fi
echo "ok   signed, verified against the signing certificate only"

# A wrong password signs nothing and leaves the target as it was.
cp "$exe" "$work/wrong.exe"
if BM_SIGN_PKCS12=$work/vendor.p12 BM_SIGN_PASSWORD=wrong "$sign" "$work/wrong.exe" 2>/dev/null; then
  echo "FAIL: signed with a wrong password"; exit 1
fi
cmp -s "$exe" "$work/wrong.exe" || { echo "FAIL: a failed signing changed the file"; exit 1; }
echo "ok   a wrong password signs nothing"

"${BM_PYTHON3:-python3}" "$here/check_pe.py" "$work/ship/bm_updater.exe" "$arch" "$version" "$timestamp"

if [ ${#runner[@]} -gt 0 ]; then
  # The signed program as a user starts it: --help prints the usage and exits 0.
  status=0
  "${runner[@]}" "$work/ship/bm_updater.exe" --help >"$work/help.out" 2>&1 || status=$?
  if [ "$status" -ne 0 ] || ! grep -q -- '-bundle' "$work/help.out"; then
    cat "$work/help.out"; echo "FAIL: the signed program under ${runner[*]}: status $status"; exit 1
  fi
  echo "ok   the signed program runs: --help, status 0"
fi
