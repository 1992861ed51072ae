# The setup programs where SetupAPI refuses to change devices (a 32-bit program on 64-bit
# Windows): the test builds' device layer answers as it does there. Each program reports the
# failure and touches nothing: no device, INF or driver file goes, no application is ended, no
# registration is deleted and no INF is copied.

GUID='{C41A7E92-5D03-4B68-A1F7-3E90D25B6C48}'
UNINSTALL="HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\$GUID"
NEW_INF='C:\windows\temp\usbqx604.inf'

case_programs_report_and_touch_nothing() {
  write_driver_inf "$INF_DIR\\oem3.inf" 'installed driver'
  write_driver_inf "$NEW_INF" 'new driver'
  apply device 'USB\VID_2F6B&PID_0927&MI_00;USB\VID_2F6B&PID_0927' driver 'usb\vid_2f6b&pid_0927&mi_00' oem3.inf \
        file "$INF_DIR\\oem3.pnf" file 'C:\windows\system32\drivers\qxcam.sys' \
        set "$UNINSTALL" ProductGuid "$GUID" set "HKLM\\$TOOL_KEY" CamID 'USB\VID_2F6B&PID_0927' \
        file 'C:\test\wow64'
  spawn 'C:\Program Files\QXSnap\viewer.exe'
  run camuninst-recording.exe 'C:\test\uninst.ini'
  expect_exit_zero
  expect_boxes 1 'ERROR|Uninstall Driver Fail !|error|ok'
  expect_box_total 1
  run campreinst-recording.exe "$TOOL_KEY"
  expect_exit_zero
  expect_boxes 1 'Error|CallClassInstaller(REMOVE)|none|ok'
  expect_box_total 1
  # camremove shows nothing: its exit code is the report.
  run camremove-recording.exe "$TOOL_KEY"
  expect_no_boxes
  grep -qx "EXIT $((0xE0000235))" <<<"$OUT" || fail "camremove exit code: $(grep -E '^(EXIT|TIMEOUT)' <<<"$OUT")"
  local tried; tried=$(grep 'refused (WOW64)' <<<"$(device_log)")
  [ -z "$tried" ] || fail "device changes were tried: ${tried//$'\n'/; }"
  expect_machine has-device 'USB\VID_2F6B&PID_0927&MI_00' yes has-file "$INF_DIR\\oem3.inf" yes \
                 has-file "$INF_DIR\\oem3.pnf" yes has-file 'C:\windows\system32\drivers\qxcam.sys' yes \
                 has-key "$UNINSTALL" yes has-proc 'QXSnap' yes
  [ -z "$(store_copies "$NEW_INF")" ] || fail "the new INF was copied"
}
