#!/usr/bin/env bash
# The uninstaller snippets of docs/integration.md (its blocks fenced as nsis, ini or xml) are the
# ones that the end-to-end rows build and run: each is, line for line, a part of a script under
# tests/e2e/packages marked "docs/integration.md: begin" and "docs/integration.md: end" (its
# common indent removed), and each marked part is one of them.
set -uo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

mkdir "$tmp/doc" "$tmp/part"
awk -v out="$tmp/doc/block" '
  /^```(nsis|ini|xml)$/ { file = out (++n); printf "" >file; next }
  file && /^```$/ { close(file); file = ""; next }
  file { print >file }' "$top/docs/integration.md"
for script in "$top"/tests/e2e/packages/*; do
  awk -v out="$tmp/part/${script##*/}." '
    /docs\/integration\.md: end/ {
      file = out (++n)
      printf "" >file
      for (i = 1; i <= count; i++) print substr(lines[i], indent + 1) >file
      close(file)
      inside = 0
      next
    }
    inside {
      lines[++count] = $0
      if (match($0, /[^ ]/) && (indent < 0 || RSTART - 1 < indent)) indent = RSTART - 1
    }
    /docs\/integration\.md: begin/ { inside = 1; count = 0; indent = -1 }' "$script"
done

failed=0
# Is file $1 the same as one of the files in folder $2?
same_as_one() {
  local other
  for other in "$2"/*; do
    [[ -f $other ]] && cmp -s "$1" "$other" && return 0
  done
  return 1
}
for part in "$tmp"/part/*; do
  [[ -f $part ]] || continue
  same_as_one "$part" "$tmp/doc" && continue
  failed=1
  echo "FAILED: a marked part of tests/e2e/packages/${part##*/} is not in docs/integration.md:"
  sed 's/^/  | /' "$part"
done
for block in "$tmp"/doc/*; do
  [[ -f $block ]] || continue
  same_as_one "$block" "$tmp/part" && continue
  failed=1
  echo "FAILED: a snippet of docs/integration.md is run by no package under tests/e2e/packages:"
  sed 's/^/  | /' "$block"
done
ls "$tmp"/part/* >/dev/null 2>&1 || { echo "FAILED: no marked part in tests/e2e/packages"; failed=1; }
exit "$failed"
