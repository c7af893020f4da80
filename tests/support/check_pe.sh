#!/usr/bin/env bash
# Checks the program's PE header: machine, console subsystem, an "asInvoker" manifest, and no
# static import but the libraries that Windows always takes from the system folder (kernel32,
# advapi32, msvcrt); and that the test uninstall library exports its entry undecorated.
# Also: no time stamp, the version resource, and the hardening flags and stack protection (see
# docs/maintainers.md, "Hardening").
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

# Reproducible: no time stamp in the header.
grep -Eq '^Time/Date[[:space:]]+Thu Jan  1 00:00:00 1970$' <<<"$headers" ||
  fail "the header holds a time stamp: $(grep '^Time/Date' <<<"$headers")"

# The version resource: the product's name, its version and the file's description, read back
# with the resource compiler. The version, when LORNAVESK_VERSION gives it, is the build's.
resources=$("${objdump%objdump}windres" -i "$exe" -O rc 2>/dev/null || true)
version_value() { sed -n "s/^ *VALUE \"$1\", \"\(.*\)\"\$/\1/p" <<<"$resources"; }
for name in ProductName FileDescription FileVersion ProductVersion; do
  [[ -n $(version_value "$name") ]] || fail "no $name in the version resource"
done
file_version=$(version_value FileVersion)
fixed_version=$(sed -n 's/^ *FILEVERSION \([0-9]*\), \([0-9]*\), \([0-9]*\), 0$/\1.\2.\3/p' <<<"$resources")
[[ $fixed_version == "$file_version" ]] ||
  fail "FILEVERSION ${fixed_version:-missing} does not match FileVersion $file_version"
[[ -z ${LORNAVESK_VERSION:-} || $file_version == "$LORNAVESK_VERSION" ]] ||
  fail "version $file_version, the build's is $LORNAVESK_VERSION"

# Hardening: ASLR with the base relocations that it needs (high-entropy on x86_64), DEP,
# terminal-server aware, and no section that is both writable and executable.
hardening=(DYNAMIC_BASE NX_COMPAT TERMINAL_SERVICE_AWARE)
[[ $processor == x86_64 ]] && hardening+=(HIGH_ENTROPY_VA)
for flag in "${hardening[@]}"; do
  grep -Eq "^[[:space:]]+$flag\$" <<<"$headers" || fail "DllCharacteristics lack $flag"
done
grep -q 'relocations stripped' <<<"$headers" && fail "base relocations stripped"
relocations=$(awk '$1 == "Entry" && $2 == "5" {print $4}' <<<"$headers")
((16#${relocations:-0} > 0)) || fail "no base relocations"
le() { od -An -t "u$2" -j "$1" -N "$2" "$exe" | tr -d ' '; }  # le OFFSET BYTES
pe=$(le 60 4)
sections=$(le $((pe + 6)) 2)
table=$((pe + 24 + $(le $((pe + 20)) 2)))
for ((i = 0; i < sections; i++)); do
  flags=$(le $((table + 40 * i + 36)) 4)  # IMAGE_SCN_MEM_EXECUTE 0x20000000, _WRITE 0x80000000
  if (((flags & 0x20000000) && (flags & 0x80000000))); then
    fail "section $(dd if="$exe" bs=1 skip=$((table + 40 * i)) count=8 status=none | tr -d '\0') is writable and executable"
  fi
done

# Stack protection (-fstack-protector-strong), read from the code itself, so that it holds for a
# stripped program too. The failure handler, __stack_chk_fail (the program's own, or libssp's), is
# the one function that loads the message "*** stack smashing detected ***": it is found as the
# closest call target at or below the instruction that refers to the message's address. Every
# protected function compares its frame's copy of the guard before it returns and calls the
# handler when they differ, so the handler's call sites count the protected functions; a program
# built without protection has no handler, or one that nothing calls.
message=$(grep -abo '\*\*\* stack smashing detected' "$exe" | head -1 | cut -d: -f1 || true)
[[ -n $message ]] || fail "no stack failure handler (no stack protection)"
protected=$({ "$objdump" -h "$exe"; echo @disassembly; "$objdump" -d --no-show-raw-insn "$exe"; } |
  awk -v off="$message" -f "$(dirname "${BASH_SOURCE[0]}")/stack_protection.awk")
read -r protected handler <<<"$protected"
((protected > 0)) || fail "no function calls the stack failure handler (no stack protection)"

echo "PE header ok: $processor, console, asInvoker, imports: $(tr '\n' ' ' <<<"$imports")"
echo "  no time stamp; version $file_version ($(version_value ProductName): $(version_value FileDescription)); ${hardening[*]}, relocations, no W+X section"
echo "  stack protection: $protected calls of the stack failure handler (at $handler)"
