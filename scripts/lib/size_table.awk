# The table of scripts/release: the lines "origin<TAB>kind<TAB>bytes" of size_breakdown.awk, summed
# by origin and kind, with each origin's share of the program's size. Variable: size (bytes);
# what the lines leave unaccounted counts for the linker.

BEGIN {
  split("ours boost lua c++rt crt imports linker", order, " ")
  name["ours"] = "our code"
  name["boost"] = "Boost.Filesystem"
  name["lua"] = "Lua 5.2"
  name["c++rt"] = "C++ runtime (libstdc++, libgcc)"
  name["crt"] = "MinGW-w64 C runtime"
  name["imports"] = "import tables"
  name["linker"] = "PE headers, alignment, reloc. blocks"
  split("code data unwind relocs other", kinds, " ")
}
{ bytes[$1, $2] += $3; sum += $3 }
END {
  bytes["linker", "other"] += size - sum
  printf "  %-37s %8s %8s %8s %8s %8s %9s\n", "origin", "code", "data", "unwind", "relocs", "other", "total"
  for (i = 1; i <= 7; i++) {
    o = order[i]; row = 0
    line = sprintf("  %-37s", name[o])
    for (k = 1; k <= 5; k++) { line = line sprintf(" %8d", bytes[o, kinds[k]]); row += bytes[o, kinds[k]]; column[k] += bytes[o, kinds[k]] }
    printf "%s %9d  %5.1f%%\n", line, row, 100 * row / size
    all += row
  }
  line = sprintf("  %-37s", "total")
  for (k = 1; k <= 5; k++) line = line sprintf(" %8d", column[k])
  printf "%s %9d\n", line, all
  print "  (code: .text; data: .rdata, .data, .CRT, .tls; unwind: .eh_frame, the DWARF-2 tables of"
  print "  C++ exceptions; relocs: .reloc, the base relocations of an image that Windows may load"
  print "  at any address; other: the manifest, import tables, headers and section alignment.)"
}
