#!/usr/bin/env bash
# Signs a Windows executable with the vendor's code-signing certificate (Authenticode,
# SHA-256 digest) through osslsigncode.
#
#   scripts/sign.sh IN.exe [OUT.exe]     OUT defaults to IN, signed in place
#
# From the environment:
#   BM_SIGN_PKCS12         the certificate with its private key and chain, a PKCS#12 file
#   BM_SIGN_PASSWORD       that file's password (given to osslsigncode on its standard
#                          input, never on a command line)
#   BM_SIGN_TIMESTAMP_URL  optional: an RFC 3161 time-stamp server, so the signature stays
#                          valid after the certificate expires
set -euo pipefail

usage() {
  echo "usage: scripts/sign.sh IN.exe [OUT.exe]  (BM_SIGN_PKCS12, BM_SIGN_PASSWORD; BM_SIGN_TIMESTAMP_URL optional)" >&2
  exit 2
}
[ $# -eq 1 ] || [ $# -eq 2 ] || usage
in=$1
out=${2:-$1}
[ -f "$in" ] || { echo "sign.sh: no file $in" >&2; exit 2; }
[ -n "${BM_SIGN_PKCS12:-}" ] || { echo "sign.sh: BM_SIGN_PKCS12 is not set" >&2; usage; }
[ -f "$BM_SIGN_PKCS12" ] || { echo "sign.sh: no certificate file $BM_SIGN_PKCS12" >&2; exit 2; }
[ -n "${BM_SIGN_PASSWORD+set}" ] || { echo "sign.sh: BM_SIGN_PASSWORD is not set" >&2; usage; }

args=(sign -pkcs12 "$BM_SIGN_PKCS12" -readpass /dev/stdin -h sha256 -n "Brindlemark Updater")
if [ -n "${BM_SIGN_TIMESTAMP_URL:-}" ]; then
  args+=(-ts "$BM_SIGN_TIMESTAMP_URL")
fi

# osslsigncode writes a new file; signing in place goes through one beside the target,
# which replaces it only once it is complete.
tmp=$(mktemp "$(dirname "$out")/.sign.XXXXXX")
trap 'rm -f "$tmp" "$tmp.log"' EXIT
rm -f "$tmp"
printf '%s' "$BM_SIGN_PASSWORD" | osslsigncode "${args[@]}" -in "$in" -out "$tmp" >"$tmp.log" 2>&1 || {
  cat "$tmp.log" >&2
  rm -f "$tmp.log"
  exit 1
}
rm -f "$tmp.log"
mv -f "$tmp" "$out"
echo "signed $out"
