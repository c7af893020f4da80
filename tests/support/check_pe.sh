#!/usr/bin/env bash
# Checks the program's PE header: machine, console subsystem, an "asInvoker" manifest, and no
# static import but the libraries that Windows always takes from the system folder (kernel32,
# advapi32, msvcrt); and that the test uninstall library exports its entry undecorated.
#   check_pe.sh OBJDUMP EXE PROCESSOR LIBRARY
set -euo pipefail
objdump=$1 exe=$2 processor=$3 library=$4
headers=$("$objdump" -p "$exe")
fail() { echo "FAIL: $*"; exit 1; }

case $processor in
  i686) grep -q 'file format pei-i386' <<<"$headers" || fail "not an i386 image" ;;
  x86_64) grep -q 'file format pei-x86-64' <<<"$headers" || fail "not an x86-64 image" ;;
esac
grep -Eq '^Subsystem[[:space:]]+0*3[[:space:]]' <<<"$headers" || fail "not a console program"

manifest=$("${objdump%objdump}objcopy" -O binary --only-section=.rsrc "$exe" /dev/stdout | tr -d '\0' || true)
grep -q 'requestedExecutionLevel level="asInvoker"' <<<"$manifest" || fail "no asInvoker manifest"

# Any other library is looked for in the program's folder first (and so is what it imports):
# the program loads those at run time, from the system folder alone.
system_dlls='^(kernel32|advapi32|msvcrt)\.dll$'
imports=$(awk '/DLL Name:/ {print tolower($3)}' <<<"$headers" | sort -u)
[[ -n $imports ]] || fail "no imports found"
echo "static imports: $(tr '\n' ' ' <<<"$imports")"
while read -r dll; do
  grep -Eq "$system_dlls" <<<"$dll" || fail "imports a library that Windows may take from the program's folder: $dll"
done <<<"$imports"
exports=$("$objdump" -p "$library" | awk '/\[Ordinal\/Name Pointer\] Table/ {on=1; next}
  on && NF == 0 {on = 0} on {print $NF}')
[[ $exports == DLLOnUninstallEraseAll ]] || fail "library exports: $exports"

echo "PE header ok: $processor, console, asInvoker, imports: $(tr '\n' ' ' <<<"$imports")"
