#!/usr/bin/env bash
# Checks the program's PE header: machine, console subsystem, an "asInvoker" manifest, and no
# import but Windows' own DLLs; and that the test uninstall library exports its entry undecorated.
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

system_dlls='^(kernel32|advapi32|shell32|user32|msvcrt|ntdll|shlwapi|ole32|api-ms-win-[a-z0-9-]+)\.dll$'
imports=$(awk '/DLL Name:/ {print tolower($3)}' <<<"$headers" | sort -u)
[[ -n $imports ]] || fail "no imports found"
while read -r dll; do
  grep -Eq "$system_dlls" <<<"$dll" || fail "imports a DLL that is not Windows' own: $dll"
done <<<"$imports"
exports=$("$objdump" -p "$library" | awk '/\[Ordinal\/Name Pointer\] Table/ {on=1; next}
  on && NF == 0 {on = 0} on {print $NF}')
[[ $exports == DLLOnUninstallEraseAll ]] || fail "library exports: $exports"

echo "PE header ok: $processor, console, asInvoker, imports: $(tr '\n' ' ' <<<"$imports")"
