# The "deb" entries of a deb822 sources file (*.sources) whose suite is the release or one of its
# suites, one record per URI and suite, as apt_sources.sh's records (a stanza with Enabled: no and
# an inline Signed-By key left out). Variables: file, release.
function is_release(suite) { return suite == release || index(suite, release "-") == 1 }
function flush(   u, s, nu, ns, uris_a, suites_a) {
  if (has_deb && enabled != "no") {
    nu = split(uris, uris_a, " "); ns = split(suites, suites_a, " ")
    for (u = 1; u <= nu; u++)
      for (s = 1; s <= ns; s++)
        if (is_release(suites_a[s]))
          printf "%s\tdeb822\t%s\t%s\t%s\t%s\n", file, uris_a[u], suites_a[s], components, signed
  }
  has_deb = 0; enabled = ""; uris = ""; suites = ""; components = ""; signed = ""; field = ""
}
/^[ \t]*#/ { next }
/^[ \t]*$/ { flush(); next }
/^[ \t]/ { next }
{
  name = tolower($1); sub(/:$/, "", name)
  value = $0; sub(/^[^:]*:[ \t]*/, "", value); sub(/[ \t]+$/, "", value)
  if (name == "types") { n = split(value, t, " "); for (k = 1; k <= n; k++) if (t[k] == "deb") has_deb = 1 }
  else if (name == "uris") uris = value
  else if (name == "suites") suites = value
  else if (name == "components") components = value
  else if (name == "enabled") enabled = tolower(value)
  else if (name == "signed-by" && value ~ /^\//) signed = value
}
END { flush() }
