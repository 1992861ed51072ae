# camuninst and camuninst64: remove the installation described by an ini file.

GUID='{C41A7E92-5D03-4B68-A1F7-3E90D25B6C48}'
UNINSTALL="HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\$GUID"
UNINSTALL32="HKLM\\SOFTWARE\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\$GUID"
INI='C:\test\uninst.ini'
ID='USB\VID_2f6b&PID_0927&MI_00'
SYS='C:\windows\system32'

# An installation of the default id: a device, its driver key (linked to the device, so that
# removing the device first would hide the OEM INF) with a read-only OEM INF whose sections
# installed six files, and two camera applications running (plus one that only looks
# like one). Registration at $1 (none when empty).
prepare_install() {
  write_driver_inf "$INF_DIR\\oem3.inf" 'installed driver'
  [ -n "${1:-}" ] && CMDS+=(set "$1" ProductGuid "$GUID")
  apply device 'USB\VID_2F6B&PID_0927&MI_00;USB\VID_2F6B&PID_0927' driver 'usb\vid_2f6b&pid_0927&mi_00' oem3.inf \
        device 'USB\VID_1111&PID_2222' \
        readonly "$INF_DIR\\oem3.inf" file "$INF_DIR\\oem3.pnf" file "$SYS\\drivers\\qxcam.sys" file "$SYS\\qxctrl.dll" \
        file "$SYS\\drivers\\qxcam64.sys" file "$SYS\\qxctrl64.dll" file "$SYS\\drivers\\qx927avs.sys" \
        file "$SYS\\qxrsf.dat" file "$SYS\\qxtwain.ds" >/dev/null
  spawn 'C:\Program Files\REDFOX Studio\viewer.exe' 'C:\Tools\TESSERA.EXE' 'C:\Program Files\Red fox\viewer.exe'
}

# expect_install_left <yes|no>: the device, the OEM files and the applications.
expect_install_left() {
  expect_machine has-device 'USB\VID_2F6B&PID_0927&MI_00' "$1" has-file "$INF_DIR\\oem3.inf" "$1" \
                 has-file "$INF_DIR\\oem3.pnf" "$1" has-device 'USB\VID_1111&PID_2222' yes \
                 has-proc 'REDFOX Studio' "$1" has-proc 'TESSERA' "$1" has-proc 'Red fox' yes
}

case_registered_install_removed() {
  windows_version camuninst.exe winxp
  prepare_install "$UNINSTALL"
  machine device 'ROOT\OTHER_CAMERA' capture >/dev/null
  run camuninst.exe "$INI"
  expect_exit_zero
  expect_no_boxes
  expect_install_left no
  # Windows 5.1: the plain sections' files go, the NTamd64 ones and the 5.2 driver file stay; the
  # two sections of every version go.
  expect_machine has-file "$SYS\\drivers\\qxcam.sys" no has-file "$SYS\\qxctrl.dll" no \
                 has-file "$SYS\\qxrsf.dat" no has-file "$SYS\\qxtwain.ds" no \
                 has-file "$SYS\\drivers\\qxcam64.sys" yes has-file "$SYS\\qxctrl64.dll" yes \
                 has-file "$SYS\\drivers\\qx927avs.sys" yes has-key "$UNINSTALL" no
}

case_windows_52_uses_x64_sections() {
  windows_version camuninst.exe win2003
  prepare_install "$UNINSTALL"
  run camuninst.exe "$INI"
  expect_exit_zero
  expect_no_boxes
  expect_machine has-file "$SYS\\drivers\\qxcam.sys" yes has-file "$SYS\\qxctrl.dll" yes \
                 has-file "$SYS\\drivers\\qxcam64.sys" no has-file "$SYS\\qxctrl64.dll" no \
                 has-file "$SYS\\qxrsf.dat" no has-file "$SYS\\qxtwain.ds" no \
                 has-file "$SYS\\drivers\\qx927avs.sys" no has-file "$INF_DIR\\oem3.inf" no
}

case_confirmation_without_registration() {
  prepare_install
  run -answer WARNING=no camuninst.exe "$INI"
  expect_exit_zero
  expect_boxes 1 'WARNING|Are you want to uninstall camer driver ?|warning|yes+no|no'
  expect_box_total 1
  expect_install_left yes
  # Yes: the removal runs; without a registration to delete the run ends with the failure.
  run -answer WARNING=yes camuninst.exe "$INI"
  expect_exit_zero
  expect_boxes 1 'WARNING|Are you want to uninstall camer driver ?|warning|yes+no|yes'
  expect_boxes 1 'ERROR|Uninstall Driver Fail !|error|ok'
  expect_box_total 2
  expect_install_left no
}

# A key that opens but holds no "ProductGuid" is no registration: the question is asked, and No
# leaves everything.
case_key_without_product_guid_asks() {
  prepare_install
  machine set "$UNINSTALL" DisplayName 'Orbcam camera' >/dev/null
  run -answer WARNING=no camuninst.exe "$INI"
  expect_exit_zero
  expect_boxes 1 'WARNING|Are you want to uninstall camer driver ?|warning|yes+no|no'
  expect_box_total 1
  expect_install_left yes
  expect_machine has-key "$UNINSTALL" yes
}

# A device is matched by any of its hardware ids: one whose first id names a revision is removed
# by its second, with the rest of the installation.
case_device_matched_by_second_id() {
  prepare_install "$UNINSTALL"
  machine device 'USB\VID_2F6B&PID_0927&REV_0100&MI_00;USB\VID_2F6B&PID_0927&MI_00' >/dev/null
  run camuninst.exe "$INI"
  expect_exit_zero
  expect_no_boxes
  expect_install_left no
  expect_machine has-device 'USB\VID_2F6B&PID_0927&REV_0100&MI_00' no has-key "$UNINSTALL" no
}

# The "NULL" placeholder in any letter case names no device; the ids after it are still removed.
case_null_ids_any_case_skipped() {
  prepare_install "$UNINSTALL"
  write_file "$INI" '[DrvUninstall]' 'DeviceID_1=null' 'DeviceID_2=Null' 'DeviceID_3=NULL' \
    'DeviceID_4=usb\vid_1111&pid_2222'
  run camuninst.exe "$INI"
  expect_exit_zero
  expect_no_boxes
  expect_machine has-device 'USB\VID_2F6B&PID_0927&MI_00' no has-device 'USB\VID_1111&PID_2222' no \
                 has-key "$UNINSTALL" no
}

# A launcher quotes an ini path with blanks: the quotes are the path's, so the ini's own id and
# registration are removed, not the defaults.
case_quoted_ini_path_with_blanks() {
  local guid='{0B7E1C55-2A4D-4E9F-8C31-7D6A5B4C3E21}'
  local own="HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\$guid"
  local ini='C:\Program Files\Cam Setup\uninst.ini'
  prepare_install "$UNINSTALL"
  write_file "$ini" '[DrvUninstall]' "UNINSTALL_GUID=$guid" 'DeviceID_0=usb\vid_1111&pid_2222'
  machine set "$own" ProductGuid "$guid" >/dev/null
  run camuninst.exe "\"$ini\""
  expect_exit_zero
  expect_no_boxes
  expect_machine has-device 'USB\VID_1111&PID_2222' no has-key "$own" no \
                 has-device 'USB\VID_2F6B&PID_0927&MI_00' yes has-key "$UNINSTALL" yes
}

case_empty_device_id_skipped() {
  prepare_install "$UNINSTALL"
  write_file "$INI" '[DrvUninstall]' 'DeviceID_1=' 'DeviceID_2=usb\vid_1111&pid_2222'
  run camuninst.exe "$INI"
  expect_exit_zero
  expect_no_boxes
  expect_machine has-device 'USB\VID_2F6B&PID_0927&MI_00' no has-device 'USB\VID_1111&PID_2222' no \
                 has-key "$UNINSTALL" no
}

# Wine's SetupDiSetClassInstallParamsA is a stub that fails, so disabling a matching capture
# device fails: the warning is shown for the first matching device, then the failure, and the
# run stops before anything is removed.
case_capture_device_disable_fails_under_wine() {
  prepare_install "$UNINSTALL"
  machine device 'USB\VID_2F6B&PID_0927&MI_00&CAPTURE' capture device 'usb\vid_2f6b&pid_0927&mi_00' capture >/dev/null
  run camuninst.exe "$INI"
  expect_exit_zero
  expect_boxes 1 'WARNING|Please make sure all applications that use camera are closed|warning|ok'
  expect_boxes 1 'ERROR|Uninstall Driver Fail !|error|ok'
  expect_box_total 2
  expect_machine has-device 'USB\VID_2F6B&PID_0927&MI_00' yes has-file "$INF_DIR\\oem3.inf" yes \
                 has-key "$UNINSTALL" yes
}

case_trace_window_receives_nothing() {
  prepare_install "$UNINSTALL"
  run -tracewatch camuninst.exe "$INI"
  expect_exit_zero
  grep -qx 'TRACE 0' <<<"$OUT" || fail "the TraceWatch window received messages: $(grep TRACE <<<"$OUT")"
  expect_machine has-key "$UNINSTALL" no
}

# A registration key with a subkey: camuninst deletes it with the subkey and shows nothing;
# camuninst64 looks for it in the 32-bit view and deletes only a key without subkeys, so the key
# stays and the run ends with the failure. The other view's key is left alone by both.
# check_key_with_subkey <program> <its key> <other view's key> <key left: yes|no> <failure boxes>
check_key_with_subkey() {
  prepare_install "$2"
  machine key "$2\\Extra" key "$3" >/dev/null
  run "$1" "$INI"
  expect_exit_zero
  expect_boxes "$5" 'ERROR|Uninstall Driver Fail !|error|ok'
  expect_box_total "$5"
  expect_install_left no
  expect_machine has-key "$2" "$4" has-key "$3" yes
}

case_camuninst_key_with_subkey() { check_key_with_subkey camuninst.exe "$UNINSTALL" "$UNINSTALL32" no 0; }
case_camuninst64_key_with_subkey() { check_key_with_subkey camuninst64.exe "$UNINSTALL32" "$UNINSTALL" yes 1; }

case_camuninst64_key_deleted() {
  prepare_install "$UNINSTALL32"
  machine key "$UNINSTALL" >/dev/null
  run camuninst64.exe "$INI"
  expect_exit_zero
  expect_no_boxes
  expect_machine has-key "$UNINSTALL32" no has-key "$UNINSTALL" yes
}

# Texts that do not fit their buffers are refused: the run stops with the failure message.
case_ini_path_too_long_is_refused() {
  prepare_install "$UNINSTALL"
  run camuninst.exe "C:\\test\\$(repeat 300 d)\\uninst.ini"
  expect_exit_zero
  expect_boxes 1 'ERROR|Uninstall Driver Fail !|error|ok'
  expect_box_total 1
  expect_install_left yes
  expect_machine has-key "$UNINSTALL" yes
}

case_device_id_too_long_stops_the_run() {
  prepare_install "$UNINSTALL"
  write_file "$INI" '[DrvUninstall]' "DeviceID_1=usb\\vid_1111&pid_2222$(repeat 300 X)"
  run camuninst.exe "$INI"
  expect_exit_zero
  expect_boxes 1 'ERROR|Uninstall Driver Fail !|error|ok'
  expect_machine has-device 'USB\VID_2F6B&PID_0927&MI_00' no has-device 'USB\VID_1111&PID_2222' yes \
                 has-key "$UNINSTALL" yes
}

# An id holds at most 259 characters (its 260-character buffer): one of 259 is removed, one of 260
# stops the run with the failure, before the id after it, and the registration stays.
case_device_id_of_259_characters_is_the_longest() {
  local id259="USB\\VID_6666&PID_0259&$(repeat 237 X)" id260="USB\\VID_6666&PID_0260&$(repeat 238 X)"
  apply device "$id259" device "$id260" device 'USB\VID_1111&PID_2222' set "$UNINSTALL" ProductGuid "$GUID"
  write_file "$INI" '[DrvUninstall]' "DeviceID_1=$id259" "DeviceID_2=$id260" 'DeviceID_3=USB\VID_1111&PID_2222'
  run camuninst.exe "$INI"
  expect_exit_zero
  expect_boxes 1 'ERROR|Uninstall Driver Fail !|error|ok'
  expect_box_total 1
  expect_machine has-device "$id259" no has-device "$id260" yes has-device 'USB\VID_1111&PID_2222' yes \
                 has-key "$UNINSTALL" yes
}

# An ini id that is no USB hardware id stops the run with the failure ("USB" would select every
# USB device); the "NULL" placeholders before it are skipped.
case_device_id_not_usb_hardware_id_stops_the_run() {
  prepare_install "$UNINSTALL"
  write_file "$INI" '[DrvUninstall]' 'DeviceID_1=NULL' 'DeviceID_2=USB' 'DeviceID_3=usb\vid_1111&pid_2222'
  run camuninst.exe "$INI"
  expect_exit_zero
  expect_boxes 1 'ERROR|Uninstall Driver Fail !|error|ok'
  expect_box_total 1
  expect_machine has-device 'USB\VID_2F6B&PID_0927&MI_00' no has-device 'USB\VID_1111&PID_2222' yes \
                 has-key "$UNINSTALL" yes
}

# The ids are DeviceID_0 to DeviceID_9: the devices of both ends go with their OEM INF and PNF
# files; a DeviceID_10 line is no id of the ini, so its device and its OEM files stay.
case_device_ids_0_to_9() {
  local pid
  for pid in 1000 1009 1010; do
    CMDS+=(device "USB\\VID_5555&PID_$pid" driver "USB\\VID_5555&PID_$pid" "oem$pid.inf"
           file "$INF_DIR\\oem$pid.inf" file "$INF_DIR\\oem$pid.pnf")
  done
  apply set "$UNINSTALL" ProductGuid "$GUID"
  write_file "$INI" '[DrvUninstall]' 'DeviceID_0=USB\VID_5555&PID_1000' 'DeviceID_9=USB\VID_5555&PID_1009' \
    'DeviceID_10=USB\VID_5555&PID_1010'
  run camuninst.exe "$INI"
  expect_exit_zero
  expect_no_boxes
  local left queries=()
  for pid in 1000 1009 1010; do
    [ "$pid" = 1010 ] && left=yes || left=no
    queries+=(has-device "USB\\VID_5555&PID_$pid" "$left" has-file "$INF_DIR\\oem$pid.inf" "$left"
              has-file "$INF_DIR\\oem$pid.pnf" "$left")
  done
  expect_machine "${queries[@]}" has-key "$UNINSTALL" no
}

# An empty product GUID would name the Uninstall key of every product.
case_empty_guid_is_refused() {
  prepare_install "$UNINSTALL"
  machine set 'HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\OtherProduct' ProductGuid x >/dev/null
  write_file "$INI" '[DrvUninstall]' 'UNINSTALL_GUID='
  run camuninst.exe "$INI"
  expect_exit_zero
  expect_boxes 1 'ERROR|Uninstall Driver Fail !|error|ok'
  expect_install_left yes
  expect_machine has-key "$UNINSTALL" yes \
                 has-key 'HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\OtherProduct' yes
}

# The uninstaller may live in a folder named after a camera application: it does not end itself.
case_uninstaller_in_application_folder() {
  prepare_install "$UNINSTALL"
  machine copy 'C:\test\camuninst.exe' 'C:\Program Files\QXSnap\camuninst.exe' >/dev/null
  run 'C:\Program Files\QXSnap\camuninst.exe' "$INI"
  expect_exit_zero
  expect_no_boxes
  expect_install_left no
  expect_machine has-key "$UNINSTALL" no
}

# The success side of the disable step, through the recording device layer (Wine's own
# SetupDiSetClassInstallParamsA and SetupDiChangeState are stubs): with two matching capture
# devices the warning is shown twice and each is disabled (property change, DICS_DISABLE, global,
# profile 0) before any device is removed; a capture device of another id is left alone.
case_two_capture_devices_disabled() {
  prepare_install "$UNINSTALL"
  machine device 'USB\VID_2F6B&PID_0927&MI_00&CAPTURE' capture device 'usb\vid_2f6b&pid_0927&mi_00' capture \
          device 'USB\VID_3333&PID_4444' capture >/dev/null
  run camuninst-recording.exe "$INI"
  expect_exit_zero
  expect_boxes 2 'WARNING|Please make sure all applications that use camera are closed|warning|ok|ok'
  expect_box_total 2
  local log; log=$(device_log)
  echo "--- device calls"; echo "$log"
  local id
  for id in 'USB\VID_2F6B&PID_0927&MI_00&CAPTURE' 'usb\vid_2f6b&pid_0927&mi_00'; do
    grep -qxF "SetClassInstallParams $id DIF_PROPERTYCHANGE DICS_DISABLE DICS_FLAG_GLOBAL profile=0" <<<"$log" ||
      fail "no disable parameters for $id"
    grep -qxF "ChangeState $id DICS_DISABLE" <<<"$log" || fail "no state change for $id"
    grep -qF "RemoveDevice $id ok" <<<"$log" || fail "$id not removed"
  done
  grep -qF 'VID_3333' <<<"$(grep -v '^RemoveDevice\|^GetClassDevs' <<<"$log")" && fail "the other capture device was changed"
  local last_change first_remove
  last_change=$(grep -n '^ChangeState' <<<"$log" | tail -n1 | cut -d: -f1)
  first_remove=$(grep -n '^RemoveDevice' <<<"$log" | head -n1 | cut -d: -f1)
  [ -n "$last_change" ] && [ -n "$first_remove" ] && [ "$last_change" -lt "$first_remove" ] ||
    fail "devices were not all disabled before the first removal"
  expect_machine has-device 'USB\VID_3333&PID_4444' yes
  expect_install_left no
  expect_machine has-key "$UNINSTALL" no
}

# Windows 98: the 9x class key is searched with the value as stored, the INF's section files are
# deleted before the INF, the INF and its OTHER copy go with their PNF files, and the id's Enum key
# is deleted instead of device nodes.
case_windows98() {
  windows_version camuninst.exe win98
  write_driver_inf "$INF_DIR\\oem3.inf" 'installed driver'
  driver_key "$CLASS9X" 0000 'USB\VID_2F6B&PID_0927&MI_00' oem3.inf
  driver_key "$CLASS9X" 0001 'usb\vid_2f6b&pid_0927&mi_00' oem4.inf
  apply copy "$INF_DIR\\oem3.inf" "$INF_DIR\\OTHER\\oem3.inf" file "$INF_DIR\\oem3.pnf" \
        file "$INF_DIR\\OTHER\\oem3.pnf" file "$INF_DIR\\oem4.inf" \
        file "$SYS\\drivers\\qxcam.sys" file "$SYS\\qxctrl.dll" file "$SYS\\qxcam64.sys" \
        key 'HKLM\Enum\USB\VID_2F6B&PID_0927&MI_00\0000' device 'USB\VID_2F6B&PID_0927&MI_00' \
        set "$UNINSTALL" ProductGuid "$GUID"
  run camuninst.exe "$INI"
  expect_exit_zero
  expect_no_boxes
  expect_machine has-file "$INF_DIR\\oem3.inf" no has-file "$INF_DIR\\oem3.pnf" no \
                 has-file "$INF_DIR\\OTHER\\oem3.inf" no has-file "$INF_DIR\\OTHER\\oem3.pnf" no \
                 has-file "$INF_DIR\\oem4.inf" yes \
                 has-file "$SYS\\drivers\\qxcam.sys" no has-file "$SYS\\qxctrl.dll" no \
                 has-file "$SYS\\qxcam64.sys" yes \
                 has-key 'HKLM\Enum\USB\VID_2F6B&PID_0927&MI_00' no has-key 'HKLM\Enum\USB' yes \
                 has-device 'USB\VID_2F6B&PID_0927&MI_00' yes has-key "$UNINSTALL" no
}

# The ini's section keys, all ten of each kind: a default emptied, the first four otherwise their
# defaults, the last six naming further sections; "DelSection_n" on 5.1, "DelSectionX64_n" on 5.2,
# each version reading only its own keys. The keys end at _9: the sections named by
# "DelSection_10" and "DelSectionX64_10" keep their files.
# check_ini_sections <wine version> <left: qxcam qxctrl qxextra4-9 qxcam64 qxctrl64 qxextra4-9_64>...
check_ini_sections() {
  windows_version camuninst.exe "$1"
  prepare_install "$UNINSTALL"
  printf '%s\r\n' '[USBCamera.Extra10.Files]' 'qxextra10.dll' '[USBCamera.Extra10.Files.NTamd64]' \
    'qxextra10_64.dll' >>"$(unix_path "$INF_DIR\\oem3.inf")" || fail "cannot add the sections"
  local keys=() files=() left=() n
  for n in 4 5 6 7 8 9; do
    keys+=("DelSection_$n=USBCamera.Extra$n.Files" "DelSectionX64_$n=USBCamera.Extra$n.Files.NTamd64")
    files+=(file "$SYS\\qxextra$n.dll" file "$SYS\\qxextra${n}_64.dll")
    left+=(has-file "$SYS\\qxextra$n.dll" "$4" has-file "$SYS\\qxextra${n}_64.dll" "$7")
  done
  write_file "$INI" '[DrvUninstall]' 'DelSection_0=' 'DelSectionX64_2=' "${keys[@]}" \
    'DelSection_10=USBCamera.Extra10.Files' 'DelSectionX64_10=USBCamera.Extra10.Files.NTamd64'
  machine "${files[@]}" file "$SYS\\qxextra10.dll" file "$SYS\\qxextra10_64.dll" >/dev/null
  run camuninst.exe "$INI"
  expect_exit_zero
  expect_no_boxes
  expect_machine has-file "$SYS\\drivers\\qxcam.sys" "$2" has-file "$SYS\\qxctrl.dll" "$3" \
                 has-file "$SYS\\drivers\\qxcam64.sys" "$5" has-file "$SYS\\qxctrl64.dll" "$6" \
                 "${left[@]}" has-file "$SYS\\qxextra10.dll" yes has-file "$SYS\\qxextra10_64.dll" yes \
                 has-key "$UNINSTALL" no
}

case_ini_sections_windows_51() { check_ini_sections winxp yes no no yes yes yes; }
case_ini_sections_windows_52() { check_ini_sections win2003 yes yes yes no yes no; }
