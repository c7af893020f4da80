#!/usr/bin/env bash
# scripts/release --sign with a throwaway key and self-signed certificate: the signed program
# verifies against the certificate, differs from the unsigned release only in its signature, and
# still runs end to end under Wine; bad keys and certificates are refused, leaving no release.
#   signing.sh --tests E2E_TESTS_EXE --library DLL --work DIR  (WINEPREFIX set)
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)

while (($#)); do
  case $1 in
    --tests) tests=$2 ;;
    --library) library=$2 ;;
    --work) work=$2 ;;
    *) echo "unknown argument $1" >&2; exit 2 ;;
  esac
  shift 2
done
: "${WINEPREFIX:?}" "${tests:?}" "${library:?}" "${work:?}"

failed=0
fail() {
  echo "FAIL: $*"
  failed=1
}
rm -rf "$work"
mkdir -p "$work"
cd "$work"
openssl req -x509 -newkey rsa:2048 -nodes -keyout key.pem -out cert.pem -days 2 \
  -subj "/CN=Lornavesk test signer/O=Throwaway" 2>/dev/null
openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out other-key.pem 2>/dev/null
echo "not a PEM file" >garbage.pem

release() {  # release DIR [ARGS...]: scripts/release into DIR; its output in DIR.log
  local dir=$1
  shift
  LORNAVESK_RELEASE_DIR="$work/$dir" "$root/scripts/release" "$@" >"$dir.log" 2>&1
}

release unsigned || { cat unsigned.log; fail "the unsigned release failed"; exit 1; }
release signed --sign key.pem cert.pem || { cat signed.log; fail "the signed release failed"; exit 1; }
unsigned=unsigned/lornavesk_cleanup.exe signed=signed/lornavesk_cleanup.exe

# Signed, and verified here too, against the certificate.
osslsigncode verify -in "$signed" -CAfile cert.pem >verify.log 2>&1 ||
  { cat verify.log; fail "the signature does not verify"; }
grep -q 'Message digest algorithm *: *SHA256' verify.log || fail "not a SHA-256 signature"
osslsigncode verify -in "$unsigned" >/dev/null 2>&1 && fail "the unsigned release has a signature"
grep -q '^  subject: /CN=Lornavesk test signer/O=Throwaway$' signed.log || fail "no subject printed"
grep -Eq '^  digest: +[0-9a-f]{64} ' signed.log || fail "no digest printed"
for dir in unsigned signed; do
  (cd "$dir" && sha256sum --quiet -c SHA256SUMS) || fail "$dir/SHA256SUMS does not match"
  grep -qF "$(cat "$dir/SHA256SUMS")" "$dir.log" || fail "$dir: SHA256SUMS not printed"
done

# Only the signature differs: the signed file is the unsigned one, with the PE checksum and the
# certificate table's directory entry set, and the certificate table appended.
le() { od -An -t "u$3" -j "$2" -N "$3" "$1" | tr -d ' '; }  # le FILE OFFSET BYTES
pe=$(le "$unsigned" 60 4)
checksum=$((pe + 24 + 64))
security_entry=$((pe + 24 + 128))  # data directory 4 of a PE32 header
size=$(stat -c %s "$unsigned")
table_offset=$(le "$signed" "$security_entry" 4) table_size=$(le "$signed" $((security_entry + 4)) 4)
((table_offset == (size + 7) / 8 * 8)) || fail "the certificate table is not right after the image"
(($(stat -c %s "$signed") == table_offset + table_size)) || fail "the signed file is longer than its signature"
while read -r offset _; do
  offset=$((offset - 1))
  if ((offset < checksum || offset >= checksum + 4)) &&
    ((offset < security_entry || offset >= security_entry + 8)); then
    fail "the signed program differs from the unsigned one at byte $offset"
    break
  fi
done < <(cmp -l "$unsigned" <(head -c "$size" "$signed") || true)

# The signed program still does its work under Wine.
"$root/tests/e2e/run_e2e.sh" --wine wine10 --tests "$tests" --work "$work/e2e" -- \
  --program "$(realpath "$signed")" --library "$(realpath "$library")" \
  --case stages_and_runs_everything ||
  fail "the signed program failed end to end"

# Refused: each exits non-zero with a clear message and leaves no release.
refusals=(
  "other-key.pem|cert.pem|does not match the certificate"
  "missing-key.pem|cert.pem|cannot read missing-key.pem"
  "key.pem|missing-cert.pem|cannot read missing-cert.pem"
  "garbage.pem|cert.pem|is not an unencrypted PEM private key"
  "key.pem|garbage.pem|is not a PEM certificate"
  "key.pem|other-key.pem|is not a PEM certificate"
)
for refusal in "${refusals[@]}"; do
  IFS='|' read -r key cert message <<<"$refusal"
  mkdir -p refused && echo "an earlier release" >refused/lornavesk_cleanup.exe
  if release refused --sign "$key" "$cert"; then
    fail "--sign $key $cert was accepted"
  elif ! grep -qF "$message" refused.log; then
    fail "--sign $key $cert: no \"$message\" in: $(cat refused.log)"
  fi
  [[ -e refused || -e refused.new ]] && fail "--sign $key $cert left a release behind"
  rm -rf refused refused.new
done

((failed == 0)) && echo "signed, verified, only the signature differs, runs end to end, ${#refusals[@]} bad inputs refused"
exit "$failed"
