#!/usr/bin/env bash
# The set-up scripts' own state, on small fixtures: apt sources read in either format give the
# same archive and the right deb-src entries, and a half-made state is never taken as done.
set -uo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
source "$top/scripts/lib/apt_sources.sh"
source "$top/scripts/lib/wine32.sh"

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
passed=0 failed=0
check() { # NAME EXPECTED ACTUAL
  if [[ $2 == "$3" ]]; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    printf 'FAILED: %s\n  expected: %q\n  actual:   %q\n' "$1" "$2" "$3"
  fi
}

# The same machine, described in each format, with what apt ignores around it: comments, another
# release, a disabled stanza, options.
# (tests/scripts/setup_state/; deb822's lornavesk-src.list, the project's own derived file, is
# never read back as a source.)
cp -r "$top/tests/scripts/setup_state/." "$tmp/"
mkdir -p "$tmp/none/sources.list.d"

export APT_SOURCES_RELEASE=bookworm
for format in list deb822; do
  export APT_SOURCES_DIR=$tmp/$format
  check "$format: archive address" http://mirror.example/debian "$(apt_sources_archive_uri)"
  check "$format: format found" "$format" "$(apt_sources_format)"
done

APT_SOURCES_DIR=$tmp/list
check "one-line: the release's entries as lines" "$(cat "$tmp/expected.deb")" \
  "$(apt_sources_deb_lines)"
apt_sources_write_deb_src "$tmp/out.list"
check "one-line: deb-src entries keep their options" "$(cat "$tmp/expected.list")" "$(cat "$tmp/out.list")"

APT_SOURCES_DIR=$tmp/deb822
apt_sources_write_deb_src "$tmp/out.sources"
check "deb822: deb-src stanzas, an inline key left out" "$(cat "$tmp/expected.sources")" \
  "$(cat "$tmp/out.sources")"

# No usable entry: an error, and no file (not even an empty one) where the entries would go.
APT_SOURCES_DIR=$tmp/none
apt_sources_write_deb_src "$tmp/none.list" 2>/dev/null
check "no entries: fails" 1 "$?"
check "no entries: no file left" "" "$(ls -A "$tmp" | grep '^none\.list')"

# The Wine root counts as complete only by its stamp, written last. Its programs are links that
# resolve only inside the root; a test that followed them on this machine would call a complete
# root broken.
root=$tmp/wine-root
mkdir -p "$root/usr/bin"
ln -s /etc/alternatives/lornavesk-no-such-wine "$root/usr/bin/wine"
_wine32_root_ready "$root"
check "root without its stamp: not ready" 1 "$?"
touch "$root/$_WINE32_READY_STAMP"
_wine32_root_ready "$root"
check "root with its stamp, programs linked inside: ready" 0 "$?"

# The 32-bit side counts as emulated when any enabled binfmt_misc entry runs i386 ELF files,
# whoever registered it; one of another package's is used only if it opens its interpreter at
# registration (flag F), so that it works inside the root too.
binfmt=$tmp/binfmt
mkdir -p "$binfmt"
: >"$binfmt/register"
echo enabled >"$binfmt/status"
_WINE32_BINFMT_DIR=$binfmt
entry() { # NAME STATE FLAGS E_MACHINE
  printf '%s\ninterpreter /usr/bin/qemu\nflags: %s\noffset 0\nmagic %s\nmask %s\n' "$2" "$3" \
    "7f454c460101010000000000000000000200${4}" "fffffffffffefe00fffffffffffffffffeffffff" \
    >"$binfmt/$1"
}
states() { # emulated? another package's handler?
  wine32_i386_emulated
  printf '%s ' "$?"
  _wine32_foreign_i386_handler
  printf '%s' "$?"
}
check "no entries: the kernel runs them" "1 1" "$(states)"
entry qemu-arm enabled F 2800
check "an entry for another machine: the kernel runs them" "1 1" "$(states)"
entry qemu-i386 disabled F 0300
check "a disabled i386 entry: the kernel runs them" "1 1" "$(states)"
entry qemu-i386 enabled OC 0300
check "another package's i386 entry: emulated, not usable in the root" "0 1" "$(states)"
entry qemu-i386 enabled POCF 0300
check "another package's i386 entry with F: emulated, and used" "0 0" "$(states)"
rm "$binfmt/qemu-i386"
entry "${_WINE32_BINFMT_PREFIX}-1" enabled F 0300
check "our own entry: emulated" "0 1" "$(states)"

# The copy of Wine's loader that QEMU places high: only the loadable segments' alignment changes
# (two bytes of each), made once and again whenever the loader gives another copy, whatever the
# files' times (dpkg gives a package's files its own times); none, with the reason, for a loader
# that is not a 32-bit x86 position-independent program.
bytes() { # HEX
  local out='' i
  for ((i = 0; i < ${#1}; i += 2)); do out+="\\x${1:i:2}"; done
  printf '%b' "$out"
}
phdr() { # P_TYPE P_ALIGN, each as 8 hex digits, little endian
  printf '%s%048d%s' "$1" 0 "$2"
}
elf_header() { # EI_CLASS
  printf '7f454c46%s0101000000000000000000030003000100000000000000340000000000000000000000' "$1"
  printf '340020000400000000000000'
}
loader_root=$tmp/loader-root
mkdir -p "$loader_root/${_WINE32_LOADER%/*}"
loader=$loader_root/$_WINE32_LOADER
bytes "$(elf_header 01)$(phdr 06000000 04000000)$(phdr 01000000 00100000)$(phdr 02000000 04000000)$(phdr 01000000 00100000)" >"$loader"
touch -d '-1 hour' "$loader"
_wine32_loader_copy "$loader_root"
copy=$_WINE32_LOADER_COPY_PATH
check "loader copy: made in the root" "$loader_root/$_WINE32_LOADER_COPY" "$copy"
aligns() {
  local i
  for i in 0 1 2 3; do printf '%s ' "$(_wine32_read_number "$1" $((52 + i * 32 + 28)) 4)"; done
}
check "loader copy: the loadable segments aligned to 16 MB" "4 16777216 4 16777216 " "$(aligns "$copy")"
check "loader copy: nothing else changed" 4 "$(cmp -l "$loader" "$copy" | wc -l)"
check "loader: untouched" "4 4096 4 4096 " "$(aligns "$loader")"
inode=$(stat -c %i "$copy")
_wine32_loader_copy "$loader_root"
check "loader copy: kept while it is what the loader gives" "$inode" "$(stat -c %i "$copy")"
echo changed >>"$copy"
touch -d '+1 hour' "$copy"
_wine32_loader_copy "$loader_root"
check "loader copy: made anew when it differs, even newer than the loader" 4 \
  "$(cmp -l "$loader" "$copy" | wc -l)"
# A Wine upgrade in the root: another loader, with a time older than the copy's.
printf '\x90' | dd of="$loader" bs=1 seek=200 conv=notrunc status=none
touch -d '-2 hours' "$loader"
_wine32_loader_copy "$loader_root"
check "loader copy: made anew from a changed loader with an older time" "4 201" \
  "$(cmp -l "$loader" "$copy" | wc -l) $(stat -c %s "$copy")"
rm "$copy"
bytes "$(elf_header 02)" >"$loader"
_wine32_loader_copy "$loader_root"
check "a 64-bit loader: no copy" "" "$_WINE32_LOADER_COPY_PATH"
check "a 64-bit loader: ... nor a file" 1 "$([[ -e "$loader_root/$_WINE32_LOADER_COPY" ]]; echo $?)"
check "a 64-bit loader: the reason" "$loader is not a 32-bit position-independent ELF program" \
  "$_WINE32_LOADER_COPY_WHY"

# Enabling the source packages, with apt stood in for by a stub that answers as told: a file left
# empty by an earlier, failed run is not taken as done, and a file that apt cannot use is removed.
source "$top/scripts/lib/setup.sh"
mkdir -p "$tmp/bin"
cat >"$tmp/bin/apt-get" <<'X'
#!/bin/sh
echo "$*" >>"$STUB_LOG"
case $1 in
  source) exit "$STUB_SOURCE_EXIT" ;;
  update) exit "$STUB_UPDATE_EXIT" ;;
esac
X
chmod +x "$tmp/bin/apt-get"
export STUB_LOG=$tmp/apt.log PATH="$tmp/bin:$PATH"
enable() { # SOURCE_EXIT UPDATE_EXIT -> exit status, then the files left
  : >"$STUB_LOG"
  STUB_SOURCE_EXIT=$1 STUB_UPDATE_EXIT=$2 lornavesk_enable_sources 2>/dev/null
  echo "$? $(cd "$APT_SOURCES_DIR/sources.list.d" && ls -A | grep lornavesk | tr '\n' ' ')"
}
for format in list deb822; do
  APT_SOURCES_DIR=$tmp/$format
  derived=lornavesk-src.$([[ $format == list ]] && echo list || echo sources)
  rm -f "$APT_SOURCES_DIR"/sources.list.d/lornavesk-src.*
  : >"$APT_SOURCES_DIR/sources.list.d/$derived"
  check "$format: an empty derived file is written anew" "0 $derived " "$(enable 0 0)"
  check "$format: ... and apt updated" 1 "$(grep -c '^update' "$STUB_LOG")"
  check "$format: the derived file is whole" 3 "$(grep -c 'deb-src' "$APT_SOURCES_DIR/sources.list.d/$derived")"
  check "$format: a working file is kept as it is" "0 $derived " "$(enable 0 0)"
  check "$format: ... without an update" 0 "$(grep -c '^update' "$STUB_LOG")"
  check "$format: an update that fails takes its file away" "1 " "$(enable 100 100)"
done

# Inno Setup's compiler, with npm stood in for by a stub that packs a small tarball: taken only
# with the integrity pinned for it, and nothing left where it goes otherwise; a folder whose stamp
# names another version or integrity is fetched anew.
mkdir -p "$tmp/npm/package/bin"
echo compiler >"$tmp/npm/package/bin/ISCC.exe"
tar -czf "$tmp/npm/innosetup.tgz" -C "$tmp/npm" package
cat >"$tmp/bin/npm" <<'X'
#!/bin/sh
echo "$*" >>"$STUB_LOG"
cp "$STUB_TARBALL" ./innosetup-6.4.1.tgz
X
chmod +x "$tmp/bin/npm"
export STUB_TARBALL=$tmp/npm/innosetup.tgz
LORNAVESK_DEPS_DIR=$tmp/deps
fetch() { # INTEGRITY: the exit status, then what is in the compiler's folder
  : >"$STUB_LOG"
  LORNAVESK_INNOSETUP_INTEGRITY=$1 lornavesk_fetch_innosetup >/dev/null 2>&1
  echo "$? $(cat "$LORNAVESK_DEPS_DIR/innosetup/bin/ISCC.exe" 2>/dev/null)"
}
pinned="sha512-$(openssl dgst -sha512 -binary "$STUB_TARBALL" | base64 -w0)"
check "compiler: another integrity refused, nothing left" "1 " "$(fetch sha512-AAAA)"
check "compiler: ... not even beside it" "" "$(ls -A "$LORNAVESK_DEPS_DIR" | grep innosetup)"
check "compiler: the pinned integrity taken" "0 compiler" "$(fetch "$pinned")"
# npm trusts what the machine trusts (its trust store, where there is one).
trust=
[[ -f /etc/ssl/certs/ca-certificates.crt ]] && trust=" --cafile=/etc/ssl/certs/ca-certificates.crt"
check "compiler: ... from the pinned version, with the machine's trust" \
  "pack --loglevel=error$trust $LORNAVESK_INNOSETUP" "$(cat "$STUB_LOG")"
check "compiler: kept while its stamp is what is pinned" "0 compiler 0" \
  "$(fetch "$pinned") $(wc -l <"$STUB_LOG")"
echo "innosetup@6.4.0 $pinned" >"$LORNAVESK_DEPS_DIR/innosetup/.fetched"
check "compiler: another version's folder fetched anew" "0 compiler 1" \
  "$(fetch "$pinned") $(wc -l <"$STUB_LOG")"
check "compiler: and another integrity's refused, the old one gone" "1 " "$(fetch sha512-AAAA)"

echo "$passed passed, $failed failed"
((failed == 0))
