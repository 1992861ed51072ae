# Shared part of the page's Wine tests (sourced after tests/wine/winetest.sh).
PAGE_CLSID='{5B2C7D10-3E6A-4F81-9C27-6A1D0B4E93F5}'
CAMERA_SET='{C6E13370-30AC-11D0-A18C-00A0C9118956}'
MEDIA_SETS='HKLM\System\CurrentControlSet\Control\MediaSets'
PAGES_KEY="$MEDIA_SETS\\$CAMERA_SET\\PropertyPages"
EFFECT_DIR='C:\windows\EffectResources\QX0742'

# The page module and the effect-control double into C:\test.
install_page() {
  local IFS=:
  for dll in $ORBCAM_PAGE_DLLS; do cp "$dll" "$WINEPREFIX/drive_c/test/"; done
}

# host <args>: the page's test host; its output in $OUT.
host() { OUT=$(run_wine 'C:\test\pagehost.exe' "$@"); OUT=${OUT//$'\r'/}; echo "--- pagehost $*"; echo "$OUT"; }

# expect_out <line>: the last host output holds this line.
expect_out() { has_line "$1" "$OUT" || fail "expected '$1', got: $(head -n3 <<<"$OUT")"; }

# Both servers registered, as an installation leaves them.
register_all() {
  host register 'C:\test\effectpage.dll'; expect_out 'HR 0x00000000'
  host register 'C:\test\featurecontrol.dll'; expect_out 'HR 0x00000000'
}

# expect_case_ended <name>: the host's closing line for the case is in its log. A host that
# crashed can leave exit code 0 under Wine; only a case that ran to its end writes that line.
expect_case_ended() {
  local log=""
  IFS= read -r -d '' log 2>/dev/null <"$WINEPREFIX/drive_c/test/pagehost.log" || true
  log=${log//$'\r'/}
  while [[ $log == *$'\n' ]]; do log=${log%$'\n'}; done
  echo "--- pagehost.log"; echo "$log"
  has_line "$1: 0 failure(s)" "$log" || fail "pagehost $1 did not run to its end without failures"
}

# page_case <name>: one case of the host, run through boxwatch so that
# the page's message boxes are answered and counted.
page_case() {
  run pagehost.exe "$1"
  expect_exit_zero
  expect_case_ended "$1"
}

# page_case_direct <name>: a case that shows dialogs of its own, run without the box watcher
# (which would answer them).
page_case_direct() {
  run_wine 'C:\test\pagehost.exe' "$1"
  local rc=$?
  [ "$rc" -eq 0 ] || fail "pagehost $1 exited with $rc"
  expect_case_ended "$1"
}
