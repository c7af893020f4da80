# The stack failure handler's calls (check_pe.sh): reads objdump -h of the program, a line
# "@disassembly", then objdump -d --no-show-raw-insn of it. Variable: off, the file offset of the
# message "*** stack smashing detected ***". Prints the number of calls of the closest call target
# at or below the instruction that refers to the message's address, and that target; or 0.

# Hexadecimal numbers by hand: mawk has no strtonum.
function hex(s,  i, n) {
  s = tolower(s); sub(/^0x/, "", s); n = 0
  for (i = 1; i <= length(s); i++) n = n * 16 + index("0123456789abcdef", substr(s, i, 1)) - 1
  return n
}
/^@disassembly$/ { code = 1; next }
!code {  # the message's address, from the section that holds its offset
  if (msg == "" && $1 ~ /^[0-9]+$/ && hex($6) <= off && off < hex($6) + hex($3))
    msg = hex($4) + off - hex($6)
  next
}
$2 == "call" && $3 ~ /^(0x)?[0-9a-f]+$/ { t = $3; sub(/^0x/, "", t); calls[t]++ }
!found && msg != "" {  # an immediate ($0x...) or, for a RIP-relative operand, the address after "#"
  ref = ""
  if (match($0, /# [0-9a-f]+/)) ref = substr($0, RSTART + 2, RLENGTH - 2)
  else if (match($0, /\$0x[0-9a-f]+/)) ref = substr($0, RSTART + 1, RLENGTH - 1)
  if (ref != "" && hex(ref) == msg) { found = $1; sub(/:$/, "", found); found = hex(found) }
}
END {
  best = ""  # keys stay text: mawk would print large numbers in exponent form
  for (t in calls) if (hex(t) <= found && found - hex(t) < 64 && (best == "" || hex(t) > hex(best))) best = t
  if (best != "") print calls[best], best; else print 0
}
