# shellcheck shell=bash
#
# apt_sources.sh - reads the machine's apt sources, in either of apt's two formats: deb822
# stanzas in sources.list.d/*.sources, and one-line entries in sources.list and
# sources.list.d/*.list. Sourced by the scripts; defines functions only.
#
#   apt_sources_archive_uri          the address of the archive that serves the release
#   apt_sources_deb_lines            the release's "deb" entries, each as one line
#   apt_sources_write_deb_src FILE   the matching "deb-src" entries, in the format that was found
#
# Settings (environment):
#   APT_SOURCES_DIR       apt's configuration folder (default /etc/apt)
#   APT_SOURCES_RELEASE   the release's code name (default: VERSION_CODENAME of os-release)
#
# The files that the project writes itself (sources.list.d/lornavesk-src.*) are never read.

_APT_SOURCES_LIBDIR=$(cd -- "$(dirname -- "${BASH_SOURCE[0]}")" && pwd -P)

_apt_sources_dir() {
  printf '%s\n' "${APT_SOURCES_DIR:-/etc/apt}"
}

_apt_sources_release() {
  local codename=""
  if [[ -n ${APT_SOURCES_RELEASE:-} ]]; then
    codename=$APT_SOURCES_RELEASE
  elif [[ -r /etc/os-release ]]; then
    codename=$(. /etc/os-release && printf '%s' "${VERSION_CODENAME:-}")
  fi
  printf '%s\n' "${codename:-bookworm}"
}

# The sources files, one-line ones first, in apt's order (sources.list, then the folder's files
# in name order).
_apt_sources_files() {
  local dir file
  dir=$(_apt_sources_dir)
  [[ -f $dir/sources.list ]] && printf '%s\n' "$dir/sources.list"
  for file in "$dir"/sources.list.d/*.list "$dir"/sources.list.d/*.sources; do
    [[ -f $file ]] || continue
    [[ ${file##*/} == lornavesk-src.* ]] && continue
    printf '%s\n' "$file"
  done
}

# Every enabled "deb" entry of the release (the code name itself or one of its suites such as
# bookworm-updates), printed as tab-separated records:
#   FILE  FORMAT(list|deb822)  URI  SUITE  COMPONENTS  OPTIONS
# A deb822 stanza gives one record per URI and suite. OPTIONS is the one-line form's bracketed
# options, or the stanza's Signed-By file for deb822 (an inline key is left out).
_apt_sources_records() {
  local release file
  release=$(_apt_sources_release)
  while IFS= read -r file; do
    case $file in
      *.sources) _apt_sources_deb822_records "$file" "$release" ;;
      *) _apt_sources_list_records "$file" "$release" ;;
    esac
  done < <(_apt_sources_files)
}

_apt_sources_list_records() {
  awk -v file="$1" -v release="$2" -f "$_APT_SOURCES_LIBDIR/apt_sources_list.awk" "$1"
}

_apt_sources_deb822_records() {
  awk -v file="$1" -v release="$2" -f "$_APT_SOURCES_LIBDIR/apt_sources_deb822.awk" "$1"
}

# The records, or an error when the release has no "deb" entry at all.
_apt_sources_required_records() {
  local records
  records=$(_apt_sources_records)
  if [[ -z $records ]]; then
    echo "apt sources: no \"deb\" entry for $(_apt_sources_release) in $(_apt_sources_dir)" >&2
    return 1
  fi
  printf '%s\n' "$records"
}

# The address of the first "deb" entry whose suite is the release itself.
apt_sources_archive_uri() {
  local release records uri
  release=$(_apt_sources_release)
  records=$(_apt_sources_required_records) || return 1
  uri=$(awk -F'\t' -v release="$release" '$4 == release {print $3; exit}' <<<"$records")
  if [[ -z $uri ]]; then
    echo "apt sources: no \"deb\" entry for $release itself in $(_apt_sources_dir)" >&2
    return 1
  fi
  printf '%s\n' "$uri"
}

# The release's "deb" entries as one-line entries ("deb URI SUITE COMPONENTS"), without options.
apt_sources_deb_lines() {
  local records
  records=$(_apt_sources_required_records) || return 1
  awk -F'\t' '{print "deb " $3 " " $4 " " $5}' <<<"$records"
}

# Writes to FILE the "deb-src" entries that match the release's "deb" entries: deb822 stanzas when
# FILE ends in .sources, one-line entries otherwise. The file appears whole or not at all.
apt_sources_write_deb_src() {
  local target=$1 records tmp
  records=$(_apt_sources_required_records) || return 1
  tmp=$(mktemp "$target.XXXXXX") || return 1
  if [[ $target == *.sources ]]; then
    awk -F'\t' '{
      if (NR > 1) print ""
      print "Types: deb-src"; print "URIs: " $3; print "Suites: " $4; print "Components: " $5
      if ($6 != "") print "Signed-By: " $6
    }' <<<"$records" >"$tmp"
  else
    awk -F'\t' '{
      options = $6
      if ($2 == "deb822") options = ($6 == "") ? "" : "[signed-by=" $6 "]"
      print "deb-src " (options == "" ? "" : options " ") $3 " " $4 " " $5
    }' <<<"$records" >"$tmp"
  fi || {
    rm -f "$tmp"
    return 1
  }
  chmod 0644 "$tmp" && mv -f "$tmp" "$target"
}

# Which format the machine's sources use: "deb822" when its release comes from a .sources file,
# "list" otherwise.
apt_sources_format() {
  local format
  format=$(_apt_sources_records | awk -F'\t' 'NR == 1 {print $2}')
  printf '%s\n' "${format:-list}"
}
