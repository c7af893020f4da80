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
mkdir -p "$tmp/list/sources.list.d" "$tmp/deb822/sources.list.d" "$tmp/none/sources.list.d"
cat >"$tmp/list/sources.list" <<'X'
# deb http://old.example/debian bookworm main
deb-src http://mirror.example/debian bookworm main
deb [arch=amd64 signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://mirror.example/debian bookworm main contrib
deb http://mirror.example/debian bookworm-updates main   # updates
deb http://security.example/debian-security bookworm-security main
deb http://mirror.example/debian trixie main
X
cat >"$tmp/list/sources.list.d/vendor.list" <<'X'
deb https://vendor.example/apt stable main
X
cat >"$tmp/deb822/sources.list.d/debian.sources" <<'X'
Types: deb
URIs: http://old.example/debian
Suites: bookworm
Components: main
Enabled: no

# the archive
Types: deb deb-src
URIs: http://mirror.example/debian
Suites: bookworm bookworm-updates
Components: main contrib
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb
URIs: http://security.example/debian-security
Suites: bookworm-security
Components: main
Signed-By:
 -----BEGIN PGP PUBLIC KEY BLOCK-----
 .
 abc
 -----END PGP PUBLIC KEY BLOCK-----
X
# The project's own derived file is never read back as a source.
echo 'deb http://elsewhere.example/debian bookworm main' \
  >"$tmp/deb822/sources.list.d/lornavesk-src.list"

export APT_SOURCES_RELEASE=bookworm
for format in list deb822; do
  export APT_SOURCES_DIR=$tmp/$format
  check "$format: archive address" http://mirror.example/debian "$(apt_sources_archive_uri)"
  check "$format: format found" "$format" "$(apt_sources_format)"
done

APT_SOURCES_DIR=$tmp/list
check "one-line: the release's entries as lines" "deb http://mirror.example/debian bookworm main contrib
deb http://mirror.example/debian bookworm-updates main
deb http://security.example/debian-security bookworm-security main" "$(apt_sources_deb_lines)"
apt_sources_write_deb_src "$tmp/out.list"
check "one-line: deb-src entries keep their options" "deb-src [arch=amd64 signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://mirror.example/debian bookworm main contrib
deb-src http://mirror.example/debian bookworm-updates main
deb-src http://security.example/debian-security bookworm-security main" "$(cat "$tmp/out.list")"

APT_SOURCES_DIR=$tmp/deb822
apt_sources_write_deb_src "$tmp/out.sources"
check "deb822: deb-src stanzas, an inline key left out" "Types: deb-src
URIs: http://mirror.example/debian
Suites: bookworm
Components: main contrib
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb-src
URIs: http://mirror.example/debian
Suites: bookworm-updates
Components: main contrib
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb-src
URIs: http://security.example/debian-security
Suites: bookworm-security
Components: main" "$(cat "$tmp/out.sources")"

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
echo "$passed passed, $failed failed"
((failed == 0))
