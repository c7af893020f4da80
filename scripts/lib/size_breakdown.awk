# Where the bytes of a Windows program come from, by origin: our code, Boost, Lua, the C++
# runtime (libstdc++, libgcc), the MinGW C runtime, the import tables and the linker's own.
#
# Reads, one after the other, each part introduced by a line "@name":
#   @sections   objdump -h of an unstripped twin of the program (same code, with symbols)
#   @map        the twin's linker map (-Wl,-Map)
#   @symbols    nm -n -l of the twin (addresses with the source file of each symbol)
#   @frames     objdump --dwarf=frames of the twin (the FDEs of the unwind tables; only those of
#               .eh_frame count, the twin's .debug_frame is debug information)
#   @relocs     objdump -p of the twin (the base relocations)
# Variables: root (the source tree), image_base (hexadecimal).
#
# The linker map names the archive or object of every input section, which is exact for
# everything that was not compiled at link time. What link-time optimisation compiled (our code and
# Boost) comes out of "ltrans" objects; that part is split by symbol, each symbol standing for the
# bytes up to the next one and counted for the source file that the debug information gives it.
# Unwind table entries (FDEs) and base relocations count for the code that they describe.
#
# Prints lines "origin<TAB>kind<TAB>bytes"; kind is code, data, unwind, relocs or other.

function hex(text, i, n) {
  n = 0
  text = tolower(text)
  sub(/^0x/, "", text)
  for (i = 1; i <= length(text); i++) n = n * 16 + index("0123456789abcdef", substr(text, i, 1)) - 1
  return n
}

function origin_of_file(file) {
  if (file ~ /ltrans/) return "lto"
  if (file ~ /lornavesk_cleanup\.dir|liblornavesk_core\.a/) return "ours"
  if (file ~ /liblornavesk_boost_filesystem\.a/) return "boost"
  if (file ~ /liblornavesk_lua_static\.a/) return "lua"
  if (file ~ /libstdc\+\+\.a|libsupc\+\+\.a|libgcc(_eh)?\.a|libssp(_nonshared)?\.a|crtbegin\.o|crtend\.o/) return "c++rt"
  if (file ~ /crt2u?\.o|libmingw32\.a|libmingwex\.a|libmsvcrt/) return "crt"
  if (file ~ /lib[a-z0-9_]+\.a\(/) return "imports"
  return "linker"
}

# The origin of a symbol that link-time optimisation compiled: by its source file, else by name.
function origin_of_symbol(name, file) {
  if (file != "") {
    if (index(file, root "/src/") == 1) return "ours"
    if (file ~ /boost/) return "boost"
    if (file ~ /lua5\.2|lua_all\.c/) return "lua"
    if (file ~ /include\/c\+\+|\/gcc\//) return "c++rt"
    if (file ~ /mingw-w64/) return "crt"
  }
  if (name ~ /kelvo/) return "ours"
  if (name ~ /boost/) return "boost"
  if (name ~ /^_(lua|luaL|luaopen)_/) return "lua"
  if (name ~ /^__ZN?K?St|^__ZNSt|^__ZSt|__gnu_cxx|^__Z[^N]/) return "c++rt"
  return "ours"
}

function kind_of(section) {
  if (section == ".text") return "code"
  if (section == ".bss") return "bss"
  if (section ~ /^\.(rdata|data|CRT|tls)$/) return "data"
  if (section == ".eh_frame") return "unwind"
  if (section == ".reloc") return "relocs"
  return "other"
}

# Address ranges [start, end) with an origin, kept sorted by start for the look-ups.
function add_range(start, end, origin) {
  ranges++
  range_start[ranges] = start
  range_end[ranges] = end
  range_origin[ranges] = origin
}

function origin_at(address, lo, hi, mid) {
  lo = 1
  hi = ranges
  while (lo < hi) {
    mid = int((lo + hi + 1) / 2)
    if (range_start[mid] <= address) lo = mid
    else hi = mid - 1
  }
  if (ranges > 0 && range_start[lo] <= address && address < range_end[lo]) return range_origin[lo]
  return "linker"
}

function count(origin, kind, bytes) { total[origin SUBSEP kind] += bytes }

/^@/ { part = substr($1, 2); next }

part == "sections" && $1 ~ /^[0-9]+$/ && $2 ~ /^\./ {
  section_size[$2] = hex($3)
  section_start[$2] = hex($4)
  next
}

part == "map" {
  if (/^Linker script and memory map/) { in_map = 1; next }
  if (!in_map) next
  if (/^\/DISCARD\//) { out = ""; next }
  if (/^\.[A-Za-z_]/) { out = $1; pending = 0; next }
  if (out == "") next
  if (/^ \.[^ ]+$/) { pending = 1; next }
  if (/^ \.[^ ]+[ \t]+0x[0-9a-f]+[ \t]+0x[0-9a-f]+[ \t]+[^ ]/) {
    chunk(out, hex($2), hex($3), $4)
  } else if (pending && /^[ \t]+0x[0-9a-f]+[ \t]+0x[0-9a-f]+[ \t]+[^ ]/) {
    chunk(out, hex($1), hex($2), $3)
  }
  pending = 0
  next
}

function chunk(section, start, size, file) {
  if (size == 0 || start == 0 || section ~ /^\.(debug|zdebug|stab)/) return
  chunks++
  chunk_section[chunks] = section
  chunk_start[chunks] = start
  chunk_size[chunks] = size
  chunk_origin[chunks] = section == ".idata" ? "imports" : origin_of_file(file)
}

part == "symbols" && $2 ~ /^[tTdDrRbB]$/ {
  symbols++
  symbol_address[symbols] = hex($1)
  split($0, fields, "\t")
  file = fields[2]
  sub(/:[0-9]+( \(discriminator [0-9]+\))?$/, "", file)
  symbol_origin[symbols] = origin_of_symbol($3, file)
  symbol_has_file[symbols] = file != ""
  # Of several symbols at one address, the first one with a source file speaks for the bytes.
  if (symbols > 1 && symbol_address[symbols] == symbol_address[symbols - 1]) {
    if (!symbol_has_file[symbols - 1] && symbol_has_file[symbols]) {
      symbol_origin[symbols - 1] = symbol_origin[symbols]
      symbol_has_file[symbols - 1] = 1
    }
    symbols--
  }
  next
}

part == "frames" && /^Contents of the/ { in_eh_frame = $4 == ".eh_frame"; next }

part == "frames" && in_eh_frame && $4 == "FDE" {
  split($NF, pc, "=")
  split(pc[2], bounds, /\.\./)
  frames++
  frame_offset[frames] = hex($1)
  frame_size[frames] = hex($2) + 4
  frame_pc[frames] = hex(bounds[1])
  next
}

part == "relocs" {
  if (/^Virtual Address:/) { reloc_blocks++; next }
  if ($1 == "reloc") {
    address = $5
    gsub(/[\[\]]/, "", address)
    if ($6 == "ABSOLUTE") reloc_padding++
    else { relocs++; reloc_address[relocs] = hex(address) + hex(image_base) }
  }
  next
}

END {
  # Ranges: the map's chunks, with the link-time compiled ones split by symbol.
  s = 1
  for (c = 1; c <= chunks; c++) {
    start = chunk_start[c]
    end = start + chunk_size[c]
    if (chunk_origin[c] != "lto" || kind_of(chunk_section[c]) == "unwind") {
      add_range(start, end, chunk_origin[c])
      continue
    }
    while (s <= symbols && symbol_address[s] < start) s++
    if (s > symbols || symbol_address[s] > start) add_range(start, s <= symbols && symbol_address[s] < end ? symbol_address[s] : end, "ours")
    for (k = s; k <= symbols && symbol_address[k] < end; k++) {
      stop = k < symbols && symbol_address[k + 1] < end ? symbol_address[k + 1] : end
      add_range(symbol_address[k], stop, symbol_origin[k])
    }
  }
  # The map lists chunks in address order within each section, and sections in address order.
  for (r = 1; r <= ranges; r++) {
    for (section in section_start) {
      if (range_start[r] >= section_start[section] && range_start[r] < section_start[section] + section_size[section]) {
        if (kind_of(section) !~ /^(unwind|relocs|bss)$/) {
          count(range_origin[r], kind_of(section), range_end[r] - range_start[r])
          counted[section] += range_end[r] - range_start[r]
        }
        break
      }
    }
  }

  # Unwind tables: each FDE for the code it describes, the rest (CIEs) for its chunk's origin.
  eh = section_start[".eh_frame"]
  for (f = 1; f <= frames; f++) {
    origin = origin_at(frame_pc[f])
    count(origin, "unwind", frame_size[f])
    framed[eh + frame_offset[f]] = frame_size[f]
    frame_bytes += frame_size[f]
  }
  for (c = 1; c <= chunks; c++) {
    if (kind_of(chunk_section[c]) != "unwind") continue
    rest = chunk_size[c]
    for (f = 1; f <= frames; f++) {
      a = eh + frame_offset[f]
      if (a >= chunk_start[c] && a < chunk_start[c] + chunk_size[c]) rest -= frame_size[f]
    }
    count(chunk_origin[c] == "lto" ? "ours" : chunk_origin[c], "unwind", rest)
    counted[".eh_frame"] += chunk_size[c]
  }

  # Base relocations: two bytes per fix-up, for the code or data that holds the address.
  for (r = 1; r <= relocs; r++) count(origin_at(reloc_address[r]), "relocs", 2)
  count("linker", "relocs", section_size[".reloc"] - 2 * relocs)
  counted[".reloc"] = section_size[".reloc"]

  # What no input section accounts for: alignment between input sections.
  for (section in section_size) {
    if (section ~ /^\.(debug|zdebug|stab)/ || kind_of(section) == "bss") continue
    if (section_size[section] > counted[section]) count("linker", "other", section_size[section] - counted[section])
  }

  for (key in total) {
    split(key, parts, SUBSEP)
    if (parts[1] == "lto") parts[1] = "ours"
    printf "%s\t%s\t%d\n", parts[1], parts[2], total[key]
  }
}
