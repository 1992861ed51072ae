# Shared part of the Wine tests (sourced). A test gets a fresh prefix (a copy of the template
# that make-template.sh initialised), its own Xvfb display, and the programs under C:\test.
WINE=$(command -v wine64 || echo /usr/lib/wine/wine64)
# The server itself where it is there, not Debian's shell wrapper around it.
WINESERVER=$(command -v wineserver64 || { [ -x /usr/lib/wine/wineserver64 ] && echo /usr/lib/wine/wineserver64; } ||
  command -v wineserver || echo /usr/lib/wine/wineserver)
# Wine's error channel stays on: when a program fails to start or dies, its report is what the
# case's output shows. The fixme channel is only noise.
export WINEDEBUG=fixme-all
# No Mono or Gecko installation dialogs, no desktop menu entries.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
unset WINEARCH

# note <text>: a line of the case's progress, with the seconds since the case began, on fd 9 (the
# case's own output, opened by start_machine). A case that fails on time shows where it stood.
note() { { printf '[%3ds] %s\n' "$SECONDS" "$*" >&9; } 2>/dev/null || true; }

# run_wine <program> [args]: Wine runs the program. Debian's Wine has no preloader to reserve
# the fixed address of the shared user data before the address space is laid out at random, so
# now and then a start fails with "failed to map the shared user data" and status 1 before any of
# the program runs; such a start is made again. The program's stderr comes after it ends.
# A run has a time limit of WINE_LIMIT seconds (180 unless set; 0: none), well inside the case's
# own time-out: a program that hangs is stopped and fails the case with a word, where the test's
# time-out would end it without one and leave its Wine server and display behind.
# Only the shell's own commands are used besides timeout and Wine: every process started costs a
# case far more than its work (a virtual machine's page tables make fork and exec dear).
run_wine() {
  local err status try=1 limit=${WINE_LIMIT:-180} text
  # One file per shell: the keeper's start runs beside the others.
  if [ -n "$WORK" ]; then err=$WORK/wine-err.$BASHPID
  else err=$(mktemp "${TMPDIR:-/tmp}/wine-err.XXXXXX"); fi
  note "wine $*"
  while :; do
    timeout -k 10 "$limit" "$WINE" "$@" 2>"$err" 7>&- 8>&- 9>&-
    status=$?
    text=""; IFS= read -r -d '' text <"$err" || true
    if [ "$status" -eq 124 ] || [ "$status" -eq 137 ]; then
      text+="wine: $1 did not end within $limit s and was stopped"$'\n'
      break
    fi
    [ "$status" -eq 1 ] && [ "$try" -lt 5 ] && [[ $text == *'failed to map the shared user data'* ]] || break
    printf '%s' "$text" >&2
    echo "wine: start of $1 refused, trying again" >&2
    try=$((try + 1))
  done
  printf '%s' "$text" >&2
  [ -n "$WORK" ] || rm -f "$err"
  return "$status"
}

# lines_with <prefix> <file>: the file's lines that begin with the prefix, without carriage
# returns (read by the shell itself, not grep: see run_wine).
lines_with() {
  local line found=()
  while IFS= read -r line || [ -n "$line" ]; do
    line=${line//$'\r'/}
    [[ $line == "$1"* ]] && found+=("$line")
  done <"$2"
  local IFS=$'\n'
  printf '%s' "${found[*]}"
}

WORK=""
XVFB_PID=""
KEEPER_PID=""
# fd 7: requests to the keeper (see start_machine); fd 8: its answers.

stop_machine() {
  # The prefix goes only once its server has exited: a removed prefix's inode is handed to the
  # next new directory at once, and Wine finds a server by its prefix's inode.
  if [ -n "${WINEPREFIX:-}" ] && [ -d "${WINEPREFIX}" ]; then
    "$WINESERVER" -k 2>/dev/null || true
    timeout 120 "$WINESERVER" -w 2>/dev/null || true
  fi
  if [ -n "$KEEPER_PID" ]; then kill "$KEEPER_PID" 2>/dev/null || true; wait "$KEEPER_PID" 2>/dev/null || true; fi
  if [ -n "$XVFB_PID" ]; then kill "$XVFB_PID" 2>/dev/null || true; wait "$XVFB_PID" 2>/dev/null || true; fi
  if [ -n "$WORK" ]; then rm -rf "$WORK"; fi
}

# copy_prefix <template> <prefix>: a fresh prefix. The system DLLs are hard links (never written
# by the tests); the rest is copied. Four copies in all, whatever the template holds.
copy_prefix() {
  local template=$1 prefix=$2 entry top=() drive=() windows=() system=() dotglob=""
  shopt -q dotglob && dotglob=1
  shopt -s dotglob
  for entry in "$template"/*; do [ "${entry##*/}" = drive_c ] || top+=("$entry"); done
  for entry in "$template"/drive_c/*; do [ "${entry##*/}" = windows ] || drive+=("$entry"); done
  for entry in "$template"/drive_c/windows/*; do
    case ${entry##*/} in
      system32|syswow64) system+=("$entry") ;;
      *) windows+=("$entry") ;;
    esac
  done
  [ -n "$dotglob" ] || shopt -u dotglob
  mkdir -p "$prefix/drive_c/windows" &&
    cp -a "${top[@]}" "$prefix/" &&
    { [ ${#drive[@]} -eq 0 ] || cp -a "${drive[@]}" "$prefix/drive_c/"; } &&
    cp -a "${windows[@]}" "$prefix/drive_c/windows/" &&
    cp -al "${system[@]}" "$prefix/drive_c/windows/"
}

start_machine() {
  WORK=$(mktemp -d "${TMPDIR:-/tmp}/orbcam-wine.XXXXXX")
  # fd 9: the case's output, for its progress lines (note), whatever a step redirects.
  exec 9>&1
  trap stop_machine EXIT
  trap 'exit 1' TERM INT
  export WINEPREFIX=$WORK/prefix
  copy_prefix "$ORBCAM_WINE_TEMPLATE" "$WINEPREFIX" || { echo "FAIL: cannot copy the prefix"; exit 1; }
  : >"$WORK/failures"
  # Xvfb and the keeper below say on pipes when they are ready, and the shell waits on the pipes
  # (with a time limit) rather than in turns of sleep.
  mkfifo "$WORK/display" "$WORK/requests" "$WORK/answers" ||
    { echo "FAIL: cannot make the set-up pipes"; exit 1; }
  # Xvfb picks a free display itself and writes its number to fd 3 (a loaded machine can take
  # seconds to start it). No GLX: no program here draws with OpenGL, and loading it is most of
  # Xvfb's start. No reset: the server is not laid out again when its last client goes.
  Xvfb -displayfd 3 -nolisten tcp -noreset -extension GLX -screen 0 1024x768x24 \
    3>"$WORK/display" 2>/dev/null &
  XVFB_PID=$!
  local display=""
  read -r -t 60 display <"$WORK/display"
  [ -n "$display" ] || { echo "FAIL: Xvfb gave no display"; exit 1; }
  export DISPLAY=":$display"
  mkdir -p "$WINEPREFIX/drive_c/test"
  cp "$ORBCAM_WINE_PROGRAMS"/*.exe "$ORBCAM_WINE_HELPERS"/testmachine.exe \
     "$ORBCAM_WINE_HELPERS"/boxwatch.exe "$ORBCAM_WINE_HELPERS"/*-recording.exe \
     "$ORBCAM_WINE_HELPERS"/textcheck.exe \
     "$WINEPREFIX/drive_c/test/" || { echo "FAIL: cannot copy the programs"; exit 1; }
  # One program runs for the whole case: without it Wine shuts its session down whenever a gap
  # between two programs outlasts its timeout (on a loaded machine), and the next program starts
  # a new session whose own devices appear and change while the program under test walks them.
  # This keeper first waits until Wine's own devices have settled, then looks whether it can
  # create a window; its answer to the look says that the machine is ready. Then it runs the
  # case's testmachine commands (machine, spawn), read from its pipe. The shell holds the
  # request pipe open for reading and writing: its open does not wait, and a write finds a
  # reader whatever became of the keeper.
  exec 7<>"$WORK/requests"
  WINE_LIMIT=0 run_wine 'C:\test\testmachine.exe' settle has-desktop serve \
    <"$WORK/requests" >"$WORK/answers" 2>"$WORK/keeper.err" 7>&- &
  KEEPER_PID=$!
  exec 8<"$WORK/answers"
  local ready=""
  # As long as a settle run was given on its own (run_wine's limit).
  read -r -t 180 ready <&8
  case ${ready//$'\r'/} in
    "has-desktop = yes") note "machine settled, desktop ready" ;;
    "has-desktop = no") note "machine settled, no desktop yet"; wait_for_desktop ;;
    *) fail "the keeper did not settle the machine: $(lines_with '' "$WORK/keeper.err")" ;;
  esac
  count_failures
  [ "$FAILURES" -eq 0 ] || { echo "FAIL: the machine could not be prepared: $(<"$WORK/failures")"; exit 1; }
}

# A program that creates a window needs Wine's desktop process, which the first window of the
# session starts. A loaded machine can take longer to start it than a program waits, and that
# program then has no display driver for its whole life (its windows fail with "The explorer
# process failed to start"). The desktop is ready once a program can create a window: the
# keeper looks first, and a window of its own means the desktop process is there for every
# program after it. Otherwise each look is a new program, as the one that waited too long stays
# without a driver.
wait_for_desktop() {
  local look out
  for look in $(seq 12); do
    out=$(run_wine 'C:\test\testmachine.exe' has-desktop 2>/dev/null)
    [ "${out//$'\r'/}" = "has-desktop = yes" ] && return 0
    note "no desktop yet (look $look)"
    sleep 5
  done
  fail "Wine's desktop process did not start: no program can create a window"
}

# fail <text>: one failure of the case. Kept in a file, so that a check in a command
# substitution counts as well.
fail() { echo "FAIL: $*"; echo "$*" >>"$WORK/failures"; }
failures() { count_failures; echo "$FAILURES"; }
# count_failures: their number in $FAILURES.
count_failures() { local lines; mapfile -t lines <"$WORK/failures"; FAILURES=${#lines[@]}; }

# The Unix path of a C: path.
unix_path() { to_unix_path "$1"; echo "$UNIX_PATH"; }
# to_unix_path <C: path>: the Unix path in $UNIX_PATH.
to_unix_path() { local p=${1#[Cc]:}; UNIX_PATH=$WINEPREFIX/drive_c${p//\\//}; }

# keeper_request <command>...: the keeper runs these testmachine commands (see
# helpers/testmachine.cpp); their answers in $ANSWERS, its error lines in $ERRORS, and the status
# that testmachine would exit with. A keeper that gives no answer within WINE_LIMIT seconds (180
# unless set) or has ended is lost: this request and every one after it fail (its late answer
# would be taken for the next one's). Kept in a file, as a request can be made in a subshell.
keeper_request() {
  ANSWERS="" ERRORS=""
  if [ -e "$WORK/keeper.lost" ]; then ERRORS="the keeper was lost before this request"; return 1; fi
  note "machine $*"
  printf '%s\0' "$#" "$@" >&7
  local line limit=${WINE_LIMIT:-180} wait=()
  local end=$((SECONDS + limit))
  while :; do
    [ "$limit" -eq 0 ] || wait=(-t $((end > SECONDS ? end - SECONDS : 1)))
    if ! IFS= read -r "${wait[@]}" line <&8; then
      : >"$WORK/keeper.lost"
      ERRORS="the keeper gave no answer within $limit s or has ended: $(lines_with '' "$WORK/keeper.err")"
      return 1
    fi
    line=${line%$'\r'}
    case $line in
      "testmachine done "*) return "${line#testmachine done }" ;;
      testmachine:*) ERRORS+=${ERRORS:+$'\n'}$line ;;
      *) ANSWERS+=${ANSWERS:+$'\n'}$line ;;
    esac
  done
}

# machine_answers <command>...: as machine, the answers in $ANSWERS.
machine_answers() {
  keeper_request "$@"
  local status=$?
  [ "$status" -eq 0 ] && [ -z "$ERRORS" ] || fail "testmachine $* (status $status): $ERRORS"
  [ "$status" -eq 0 ]
}

# machine <command>...: testmachine commands, run by the keeper; its answers on stdout. A command
# that fails (its status or an error line, or a keeper lost) fails the case, so that a machine
# that was never prepared cannot pass a check of absence.
machine() {
  machine_answers "$@"
  local status=$?
  printf '%s\n' "$ANSWERS"
  return "$status"
}

# spawn <C: exe path>...: camera applications that keep running (started by the keeper; they
# hold its pipes, which it holds for the whole case anyway).
spawn() {
  local args=()
  for exe in "$@"; do args+=(spawn "$exe"); done
  keeper_request "${args[@]}"
  local status=$?
  [ "$status" -eq 0 ] && [ -z "$ERRORS" ] || fail "spawn (status $status): $ERRORS"
  return 0
}

# Sets the Windows version that Wine reports to one program (win98, winxp, winxp64, win2003...).
windows_version() { machine set "HKCU\\Software\\Wine\\AppDefaults\\$1" Version "$2" >/dev/null; }

# run [-answer CAPTION=BUTTON]... [-tracewatch] <program.exe|C: path> [command line]: output in
# $OUT.
run() {
  local opts=()
  while [ $# -gt 0 ] && [ "${1#-}" != "$1" ]; do opts+=("$1"); [ "$1" = -answer ] && { shift; opts+=("$1"); }; shift; done
  local exe=$1; shift
  # A bare program name is one of C:\test; a path is used as it stands.
  [[ $exe == *\\* ]] || exe="C:\\test\\$exe"
  OUT=$(run_wine 'C:\test\boxwatch.exe' "${opts[@]}" -- "$exe" "$@")
  local status=$?
  OUT=${OUT//$'\r'/}
  echo "--- $exe $*"; echo "$OUT"
  [ "$status" -eq 0 ] || fail "boxwatch could not run $exe (status $status)"
}

# has_line <line> <text>: one of the text's lines is this line, whole. The checks read the
# output with the shell's own tests, not grep, awk or wc (see run_wine).
has_line() { [[ $'\n'"$2"$'\n' == *$'\n'"$1"$'\n'* ]]; }

# count_boxes [<caption|text...>]: in $BOXES, the number of message boxes of the last run: all
# of them, or those whose line begins with these fields (whole fields).
count_boxes() {
  local line box="BOX ${1-}" all=$(($# == 0)); BOXES=0
  while IFS= read -r line; do
    if [ "$all" -eq 1 ]; then [[ $line == "BOX "* ]]; else [[ $line == "$box" || $line == "$box|"* ]]; fi &&
      BOXES=$((BOXES + 1))
  done <<<"$OUT"
  return 0
}

expect_exit_zero() { has_line "EXIT 0" "$OUT" || fail "exit code: $(grep -E '^(EXIT|TIMEOUT)' <<<"$OUT")"; }

# expect_boxes <count> <caption|text[|icon[|buttons[|answer]]]>: boxes of the last run that match.
expect_boxes() {
  count_boxes "$2"
  [ "$BOXES" -eq "$1" ] || fail "expected $1 box(es) '$2', saw $BOXES"
}
expect_box_total() {
  count_boxes
  [ "$BOXES" -eq "$1" ] || fail "expected $1 message box(es) in all, saw $BOXES"
}
expect_no_boxes() {
  count_boxes
  [ "$BOXES" -eq 0 ] || fail "expected no message box, saw $BOXES"
}

# expect_machine <query> <argument> <yes|no> [...]: one keeper request for all queries.
expect_machine() {
  local args=() want=()
  while [ $# -ge 3 ]; do args+=("$1" "$2"); want+=("$1 $2 = $3"); shift 3; done
  machine_answers "${args[@]}"
  local report=$ANSWERS
  for line in "${want[@]}"; do
    has_line "$line" "$report" || fail "expected '$line', got '$(grep -F "${line% = *} =" <<<"$report")'"
  done
}

# Registry and folders of an installation.
CLASS_KEY='Control\Class\{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}'
CLASS001="HKLM\\SYSTEM\\ControlSet001\\$CLASS_KEY"
CLASS9X='HKLM\System\CurrentControlSet\Services\Class\Image'
INF_DIR='C:\windows\inf'
TOOL_KEY='SOFTWARE\OrbcamTest\Setup'

# driver_key <class key> <instance> <MatchingDeviceId> <InfPath>: testmachine commands in $CMDS.
CMDS=()
driver_key() { CMDS+=(set "$1\\$2" MatchingDeviceId "$3" set "$1\\$2" InfPath "$4"); }
apply() { machine "${CMDS[@]}" "$@" >/dev/null; CMDS=(); }

# write_file <C: path> <lines...>: a text file with CRLF line ends.
write_file() {
  to_unix_path "$1"; shift
  local target=$UNIX_PATH
  { { [ -d "${target%/*}" ] || mkdir -p "${target%/*}"; } && printf '%s\r\n' "$@" >"$target"; } ||
    fail "cannot write $target"
}

# repeat <n> <char>
repeat() { local blanks; printf -v blanks "%${1}s" ""; printf '%s' "${blanks// /"$2"}"; }

# write_driver_inf <C: path> <comment>: a small imaging-class driver INF whose sections list the
# given files: [USBCamera.Files.Drv] qxcam.sys (drivers folder), [USBCamera.Ctrl.Files] qxctrl.dll,
# [USBCamera.Extra4.Files] to [USBCamera.Extra9.Files] qxextra4.dll to qxextra9.dll, and their
# .NTamd64 sections qxcam64.sys, qxctrl64.dll and qxextra4_64.dll to qxextra9_64.dll; and the two
# sections of every version, [USBCamera.Files.Rsf] qxrsf.dat and [USBCamera.TWAIN.Files]
# qxtwain.ds (system folder).
write_driver_inf() {
  local extra=() n
  for n in 4 5 6 7 8 9; do
    extra+=("[USBCamera.Extra$n.Files]" "qxextra$n.dll" "[USBCamera.Extra$n.Files.NTamd64]" "qxextra${n}_64.dll")
  done
  write_file "$1" '[Version]' 'Signature="$Windows NT$"' 'Class=Image' \
    'ClassGUID={6BDD1FC6-810F-11D0-BEC7-08002BE2092F}' 'Provider=%Maker%' \
    'DriverVer=01/01/2025,1.0.0.0' "; $2" '' \
    '[DestinationDirs]' 'DefaultDestDir=11' 'USBCamera.Files.Drv=12' 'USBCamera.Files.Drv.NTamd64=12' '' \
    '[USBCamera.Files.Drv]' 'qxcam.sys' '[USBCamera.Files.Drv.NTamd64]' 'qxcam64.sys' \
    '[USBCamera.Ctrl.Files]' 'qxctrl.dll' '[USBCamera.Ctrl.Files.NTamd64]' 'qxctrl64.dll' '' \
    '[USBCamera.Files.Rsf]' 'qxrsf.dat' '[USBCamera.TWAIN.Files]' 'qxtwain.ds' '' \
    "${extra[@]}" '' \
    '[Strings]' 'Maker="Orbcam test"'
}

# device_log: the calls that camuninst-recording.exe made to its device layer, one a line.
device_log() {
  to_unix_path 'C:\test\devices.log'
  local log=$UNIX_PATH
  local line
  if [ -f "$log" ]; then
    while IFS= read -r line || [ -n "$line" ]; do printf '%s\n' "${line//$'\r'/}"; done <"$log"
  fi
  true
}

# store_copies <C: path of a source INF>: names of the INF store files with its content.
store_copies() {
  local source; source=$(unix_path "$1")
  for f in "$(unix_path "$INF_DIR")"/*.inf; do
    [ -f "$f" ] && cmp -s "$f" "$source" && echo "${f##*/}"
  done
  true
}
