# Progress lines for the scripts, sourced by them: `step TEXT` prints "[m:ss] TEXT" on standard
# error, the time counted from the first script of the run (scripts/demo and scripts/test pass
# their start on to scripts/install-deps). When CI is set, `quiet` is true and the scripts send
# the package manager's and CMake's configure output to a log instead of the terminal.
export QUILLMERE_PROGRESS_START=${QUILLMERE_PROGRESS_START:-$EPOCHSECONDS}
step() {
  local elapsed=$((EPOCHSECONDS - QUILLMERE_PROGRESS_START))
  printf '\033[1m[%d:%02d] %s\033[0m\n' $((elapsed / 60)) $((elapsed % 60)) "$*" >&2
}
quiet() { [[ -n ${CI:-} ]]; }
