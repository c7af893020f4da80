# The "deb" entries of a one-line sources file (sources.list, *.list) whose suite is the release
# or one of its suites, as apt_sources.sh's records. Variables: file, release.
function is_release(suite) { return suite == release || index(suite, release "-") == 1 }
{
  line = $0
  sub(/#.*/, "", line)
  if (line !~ /^[ \t]*deb[ \t]/) next
  sub(/^[ \t]*deb[ \t]+/, "", line)
  options = ""
  if (line ~ /^\[/) {
    close_at = index(line, "]")
    if (close_at == 0) next
    options = substr(line, 1, close_at)
    line = substr(line, close_at + 1)
  }
  sub(/^[ \t]+/, "", line); sub(/[ \t]+$/, "", line)
  n = split(line, f, /[ \t]+/)
  if (n < 2 || !is_release(f[2])) next
  components = ""
  for (j = 3; j <= n; j++) components = components (j == 3 ? "" : " ") f[j]
  printf "%s\tlist\t%s\t%s\t%s\t%s\n", file, f[1], f[2], components, options
}
