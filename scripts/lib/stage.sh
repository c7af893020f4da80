# shellcheck shell=bash
# Long stages say what they are doing when they start and how long they took when they end:
#   stage_begin "unpacking sources"; ...; stage_end
# Stages may nest; each stage_end closes the latest open one.

_stage_names=()
_stage_starts=()

stage_begin() {
  _stage_names+=("$1")
  _stage_starts+=("$SECONDS")
  echo "$1 ..."
}

stage_end() {
  local last=$((${#_stage_names[@]} - 1))
  ((last >= 0)) || return 0
  local took=$((SECONDS - _stage_starts[last]))
  printf '%s: done in %dm%02ds\n' "${_stage_names[last]}" $((took / 60)) $((took % 60))
  unset "_stage_names[last]" "_stage_starts[last]"
}
