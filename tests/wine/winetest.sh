# Shared part of the Wine tests (sourced). A test gets a fresh prefix (a copy of the template
# that make-template.sh initialised), its own Xvfb display, and the programs under C:\test.
WINE=$(command -v wine64 || echo /usr/lib/wine/wine64)
WINESERVER=$(command -v wineserver64 || command -v wineserver || echo /usr/lib/wine/wineserver)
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
run_wine() {
  local err status try=1 limit=${WINE_LIMIT:-180}
  err=$(mktemp "${WORK:-${TMPDIR:-/tmp}}/wine-err.XXXXXX")
  note "wine $*"
  while :; do
    timeout -k 10 "$limit" "$WINE" "$@" 2>"$err" 9>&-
    status=$?
    if [ "$status" -eq 124 ] || [ "$status" -eq 137 ]; then
      echo "wine: $1 did not end within $limit s and was stopped" >>"$err"
      break
    fi
    [ "$status" -eq 1 ] && [ "$try" -lt 5 ] && grep -q 'failed to map the shared user data' "$err" || break
    cat "$err" >&2
    echo "wine: start of $1 refused, trying again" >&2
    try=$((try + 1))
  done
  cat "$err" >&2
  rm -f "$err"
  return "$status"
}

WORK=""
XVFB_PID=""
KEEPER_PID=""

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

start_machine() {
  WORK=$(mktemp -d "${TMPDIR:-/tmp}/orbcam-wine.XXXXXX")
  # fd 9: the case's output, for its progress lines (note), whatever a step redirects.
  exec 9>&1
  trap stop_machine EXIT
  trap 'exit 1' TERM INT
  export WINEPREFIX=$WORK/prefix
  # The system DLLs are hard links (never written by the tests); the rest is copied.
  mkdir -p "$WINEPREFIX"
  (cd "$ORBCAM_WINE_TEMPLATE" && find . -mindepth 1 -maxdepth 1 ! -name drive_c -exec cp -a {} "$WINEPREFIX/" \;)
  mkdir -p "$WINEPREFIX/drive_c"
  (cd "$ORBCAM_WINE_TEMPLATE/drive_c" && find . -mindepth 1 -maxdepth 1 ! -name windows -exec cp -a {} "$WINEPREFIX/drive_c/" \;)
  mkdir -p "$WINEPREFIX/drive_c/windows"
  for entry in "$ORBCAM_WINE_TEMPLATE"/drive_c/windows/*; do
    case $(basename "$entry") in
      system32|syswow64) cp -al "$entry" "$WINEPREFIX/drive_c/windows/" ;;
      *) cp -a "$entry" "$WINEPREFIX/drive_c/windows/" ;;
    esac
  done
  : >"$WORK/failures"
  # Xvfb picks a free display itself and writes its number to fd 3 (a loaded machine can take
  # seconds to start it).
  Xvfb -displayfd 3 -nolisten tcp -screen 0 1024x768x24 3>"$WORK/display" 2>/dev/null &
  XVFB_PID=$!
  for _ in $(seq 600); do [ -s "$WORK/display" ] && break; sleep 0.05; done
  [ -s "$WORK/display" ] || { echo "FAIL: Xvfb gave no display"; exit 1; }
  export DISPLAY=":$(head -n1 "$WORK/display")"
  mkdir -p "$WINEPREFIX/drive_c/test"
  cp "$ORBCAM_WINE_PROGRAMS"/*.exe "$ORBCAM_WINE_HELPERS"/testmachine.exe \
     "$ORBCAM_WINE_HELPERS"/boxwatch.exe "$ORBCAM_WINE_HELPERS"/*-recording.exe \
     "$ORBCAM_WINE_HELPERS"/textcheck.exe \
     "$WINEPREFIX/drive_c/test/" || { echo "FAIL: cannot copy the programs"; exit 1; }
  # One program runs for the whole case: without it Wine shuts its session down whenever a gap
  # between two programs outlasts its timeout (on a loaded machine), and the next program starts
  # a new session whose own devices appear and change while the program under test walks them.
  WINE_LIMIT=0 run_wine 'C:\test\testmachine.exe' sleep </dev/null >/dev/null 2>&1 &
  KEEPER_PID=$!
  machine settle >/dev/null
  wait_for_desktop
  [ "$(failures)" -eq 0 ] || { echo "FAIL: the machine could not be prepared: $(cat "$WORK/failures")"; exit 1; }
}

# A program that creates a window needs Wine's desktop process, which the first window of the
# session starts. A loaded machine can take longer to start it than a program waits, and that
# program then has no display driver for its whole life (its windows fail with "The explorer
# process failed to start"). The desktop is ready once a new program can create a window; each
# look is a new program, as the one that waited too long stays without a driver.
wait_for_desktop() {
  local look
  for look in $(seq 12); do
    [ "$(run_wine 'C:\test\testmachine.exe' has-desktop 2>/dev/null | tr -d '\r')" = "has-desktop = yes" ] && return 0
    note "no desktop yet (look $look)"
    sleep 5
  done
  fail "Wine's desktop process did not start: no program can create a window"
}

# fail <text>: one failure of the case. Kept in a file, so that a check in a command
# substitution counts as well.
fail() { echo "FAIL: $*"; echo "$*" >>"$WORK/failures"; }
failures() { wc -l <"$WORK/failures"; }

# The Unix path of a C: path.
unix_path() { local p=${1#[Cc]:}; echo "$WINEPREFIX/drive_c${p//\\//}"; }

# testmachine commands (see helpers/testmachine.cpp); its answers on stdout. A command that
# fails (testmachine's exit status, or a wine that could not run it) fails the case, so that a
# machine that was never prepared cannot pass a check of absence.
machine() {
  local out status errors
  out=$(run_wine 'C:\test\testmachine.exe' "$@" 2>"$WORK/machine.err")
  status=$?
  errors=$(grep -a '^testmachine:' "$WORK/machine.err" | tr -d '\r')
  [ "$status" -eq 0 ] && [ -z "$errors" ] || fail "testmachine $* (status $status): $errors"
  printf '%s\n' "${out//$'\r'/}"
  [ "$status" -eq 0 ]
}

# spawn <C: exe path>...: camera applications that keep running (their output goes nowhere, so
# that no pipe of the test stays open behind them).
spawn() {
  local args=()
  for exe in "$@"; do args+=(spawn "$exe"); done
  # Through a file, not a pipe: the started programs live on and would hold a pipe open.
  local log; log=$(mktemp)
  run_wine 'C:\test\testmachine.exe' "${args[@]}" </dev/null >"$log" 2>&1
  local status=$?
  local errors; errors=$(grep -a '^testmachine:' "$log" | tr -d '\r')
  rm -f "$log"
  [ "$status" -eq 0 ] && [ -z "$errors" ] || fail "spawn (status $status): $errors"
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

expect_exit_zero() { grep -qx "EXIT 0" <<<"$OUT" || fail "exit code: $(grep -E '^(EXIT|TIMEOUT)' <<<"$OUT")"; }

# expect_boxes <count> <caption|text[|icon[|buttons[|answer]]]>: boxes of the last run that match.
expect_boxes() {
  local n; n=$(awk -v p="BOX $2" 'index($0, p) == 1 && (length($0) == length(p) || substr($0, length(p) + 1, 1) == "|")' <<<"$OUT" | wc -l)
  [ "$n" -eq "$1" ] || fail "expected $1 box(es) '$2', saw $n"
}
expect_box_total() {
  local n; n=$(grep -c '^BOX ' <<<"$OUT" || true)
  [ "$n" -eq "$1" ] || fail "expected $1 message box(es) in all, saw $n"
}
expect_no_boxes() {
  local n; n=$(grep -c '^BOX ' <<<"$OUT" || true)
  [ "$n" -eq 0 ] || fail "expected no message box, saw $n"
}

# expect_machine <query> <argument> <yes|no> [...]: one testmachine run for all queries.
expect_machine() {
  local args=() want=()
  while [ $# -ge 3 ]; do args+=("$1" "$2"); want+=("$1 $2 = $3"); shift 3; done
  local report; report=$(machine "${args[@]}")
  for line in "${want[@]}"; do
    grep -qxF "$line" <<<"$report" || fail "expected '$line', got '$(grep -F "${line% = *} =" <<<"$report")'"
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
  local target; target=$(unix_path "$1"); shift
  { mkdir -p "$(dirname "$target")" && printf '%s\r\n' "$@" >"$target"; } || fail "cannot write $target"
}

# repeat <n> <char>
repeat() { printf "%${1}s" "" | tr ' ' "$2"; }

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
  local log; log=$(unix_path 'C:\test\devices.log')
  [ -f "$log" ] && tr -d '\r' <"$log"
  true
}

# store_copies <C: path of a source INF>: names of the INF store files with its content.
store_copies() {
  local source; source=$(unix_path "$1")
  for f in "$(unix_path "$INF_DIR")"/*.inf; do
    [ -f "$f" ] && cmp -s "$f" "$source" && basename "$f"
  done
  true
}
