# camremove: removes the devices and OEM INF files of the id named by a registry key.

# The built-in id's installation (a device with two ids, a read-only OEM INF) and an unrelated one.
# Each device is linked to its driver key: removing the devices before the INF files would leave
# the files.
prepare_installs() {
  apply device 'USB\VID_2F6B&PID_0818&MI_00;USB\VID_2F6B&PID_0818' driver 'usb\vid_2f6b&pid_0818&mi_00' oem5.inf \
        device 'USB\VID_1111&PID_2222' driver 'USB\VID_1111&PID_2222' oem6.inf \
        file "$INF_DIR\\oem5.inf" readonly file "$INF_DIR\\oem5.pnf" \
        file "$INF_DIR\\oem6.inf" file "$INF_DIR\\oem6.pnf"
}

# expect_installs <built-in id left: yes|no> <other left: yes|no>
expect_installs() {
  expect_machine has-device 'USB\VID_2F6B&PID_0818' "$1" has-file "$INF_DIR\\oem5.inf" "$1" \
                 has-file "$INF_DIR\\oem5.pnf" "$1" \
                 has-device 'USB\VID_1111&PID_2222' "$2" has-file "$INF_DIR\\oem6.inf" "$2" \
                 has-file "$INF_DIR\\oem6.pnf" "$2"
}

case_builtin_id_without_camid() {
  prepare_installs
  machine key "HKLM\\$TOOL_KEY"
  run camremove.exe "$TOOL_KEY"
  expect_exit_zero
  expect_no_boxes
  expect_installs no yes
}

case_missing_key_touches_nothing() {
  prepare_installs
  run camremove.exe 'SOFTWARE\OrbcamTest\Missing'
  expect_exit_zero
  expect_installs yes yes
  run camremove.exe
  expect_exit_zero
  expect_installs yes yes
}

# A key name of one character is a key like any other.
case_one_character_key_is_used() {
  prepare_installs
  machine set 'HKLM\Q' CamID 'USB\VID_1111&PID_2222' >/dev/null
  run camremove.exe Q
  expect_exit_zero
  expect_installs yes no
}

case_empty_camid_removes_nothing() {
  prepare_installs
  machine set "HKLM\\$TOOL_KEY" CamID ''
  run camremove.exe "$TOOL_KEY"
  expect_exit_zero
  expect_installs yes yes
}

case_ini_fallback() {
  prepare_installs
  machine key "HKLM\\$TOOL_KEY"
  write_file 'C:\windows\temp\PelodyneCamera.ini' '[Camera]' 'PID&VID=usb\vid_1111&pid_2222'
  run camremove.exe "$TOOL_KEY"
  expect_exit_zero
  expect_installs yes no
}

case_ini_key_without_text_removes_nothing() {
  prepare_installs
  machine key "HKLM\\$TOOL_KEY"
  write_file 'C:\windows\temp\PelodyneCamera.ini' '[Camera]' 'PID&VID='
  run camremove.exe "$TOOL_KEY"
  expect_exit_zero
  expect_installs yes yes
}

# An id longer than its buffer is refused, not cut into a shorter id that matches another device.
case_camid_too_long_is_refused() {
  prepare_installs
  local long="USB\\VID_2F6B&PID_0818$(repeat 300 X)"
  local cut=${long:0:255}
  driver_key "$CLASS001" 0002 "$cut" oem7.inf
  apply device "$cut" file "$INF_DIR\\oem7.inf" set "HKLM\\$TOOL_KEY" CamID "$long"
  run camremove.exe "$TOOL_KEY"
  expect_exit_zero
  expect_machine has-device "$cut" yes has-file "$INF_DIR\\oem7.inf" yes
  expect_installs yes yes
}

# "CamID" holds up to 255 bytes, 254 characters and the terminator: an id of 255 characters is
# refused (cut, it would match the device below), one of 254 is used. The driver keys' values have
# the same room: a "MatchingDeviceId" of 254 characters is matched, one of 255 is not.
case_camid_of_254_characters_is_the_longest() {
  local id255="USB\\VID_2F6B&PID_0818&$(repeat 233 X)"
  local id254=${id255:0:254}
  driver_key "$CLASS001" 0001 "$id254" oem7.inf
  driver_key "$CLASS001" 0002 "$id255" oem8.inf
  apply device "$id255" file "$INF_DIR\\oem7.inf" file "$INF_DIR\\oem8.inf" set "HKLM\\$TOOL_KEY" CamID "$id255"
  run camremove.exe "$TOOL_KEY"
  expect_exit_zero
  expect_machine has-device "$id255" yes has-file "$INF_DIR\\oem7.inf" yes has-file "$INF_DIR\\oem8.inf" yes
  machine set "HKLM\\$TOOL_KEY" CamID "$id254" >/dev/null
  run camremove.exe "$TOOL_KEY"
  expect_exit_zero
  expect_machine has-device "$id255" no has-file "$INF_DIR\\oem7.inf" no has-file "$INF_DIR\\oem8.inf" yes
}

# Every "...ControlSet..." key of SYSTEM is searched, not only the current one.
case_searches_every_control_set() {
  driver_key "HKLM\\SYSTEM\\ControlSet003\\$CLASS_KEY" 0000 'USB\VID_2F6B&PID_0818' oem8.inf
  apply file "$INF_DIR\\oem8.inf" file "$INF_DIR\\oem8.pnf" set "HKLM\\$TOOL_KEY" CamID 'USB\VID_2F6B&PID_0818'
  run camremove.exe "$TOOL_KEY"
  expect_exit_zero
  expect_machine has-file "$INF_DIR\\oem8.inf" no has-file "$INF_DIR\\oem8.pnf" no
}

# Windows 98: driver keys of the 9x class key matched as stored, INF and OTHER folders, read-only
# files left, the Enum key deleted and the NT device list left alone.
case_windows98() {
  windows_version camremove.exe win98
  driver_key "$CLASS9X" 0000 'usb\vid_2f6b&pid_0818&mi_00' oem1.inf
  driver_key "$CLASS9X" 0001 'USB\VID_2F6B&PID_0818&MI_00' oem2.inf
  driver_key "$CLASS9X" 0002 'USB\VID_2F6B&PID_0818' oem3.inf
  apply file "$INF_DIR\\oem1.inf" file "$INF_DIR\\oem2.inf" file "$INF_DIR\\oem2.pnf" \
        file "$INF_DIR\\OTHER\\oem2.inf" file "$INF_DIR\\OTHER\\oem2.pnf" \
        file "$INF_DIR\\oem3.inf" readonly \
        key 'HKLM\Enum\USB\VID_2F6B&PID_0818' key 'HKLM\Enum\USB\VID_0000&PID_0000' \
        device 'USB\VID_2F6B&PID_0818' key "HKLM\\$TOOL_KEY"
  run camremove.exe "$TOOL_KEY"
  expect_exit_zero
  expect_machine has-file "$INF_DIR\\oem1.inf" yes \
                 has-file "$INF_DIR\\oem2.inf" no has-file "$INF_DIR\\oem2.pnf" no \
                 has-file "$INF_DIR\\OTHER\\oem2.inf" no has-file "$INF_DIR\\OTHER\\oem2.pnf" no \
                 has-file "$INF_DIR\\oem3.inf" yes \
                 has-key 'HKLM\Enum\USB\VID_2F6B&PID_0818' no has-key 'HKLM\Enum\USB\VID_0000&PID_0000' no \
                 has-key 'HKLM\Enum\USB' yes has-device 'USB\VID_2F6B&PID_0818' yes
}

# "InfPath" names an OEM INF of the INF folder ("oem", digits, ".inf"): a value with a folder
# part deletes nothing elsewhere, and one naming the system's own INF files deletes none of them.
case_inf_path_other_than_oem_inf_is_ignored() {
  driver_key "$CLASS001" 0000 'USB\VID_2F6B&PID_0818' '..\system32\victim.dll'
  driver_key "$CLASS001" 0001 'USB\VID_2F6B&PID_0818' 'C:\victim.inf'
  driver_key "$CLASS001" 0002 'USB\VID_2F6B&PID_0818' 'usb.inf'
  driver_key "$CLASS001" 0003 'USB\VID_2F6B&PID_0818' 'oem.inf'
  driver_key "$CLASS001" 0004 'USB\VID_2F6B&PID_0818' 'oem7.inf.inf'
  driver_key "$CLASS001" 0005 'USB\VID_2F6B&PID_0818' 'OEM12.INF'
  apply file 'C:\windows\system32\victim.dll' file 'C:\windows\system32\victim.pnf' \
        file 'C:\victim.inf' file "$INF_DIR\\usb.inf" file "$INF_DIR\\usb.pnf" \
        file "$INF_DIR\\oem.inf" file "$INF_DIR\\oem7.inf.inf" \
        file "$INF_DIR\\oem12.inf" file "$INF_DIR\\oem12.pnf" key "HKLM\\$TOOL_KEY"
  run camremove.exe "$TOOL_KEY"
  expect_exit_zero
  expect_machine has-file 'C:\windows\system32\victim.dll' yes has-file 'C:\windows\system32\victim.pnf' yes \
                 has-file 'C:\victim.inf' yes has-file "$INF_DIR\\usb.inf" yes has-file "$INF_DIR\\usb.pnf" yes \
                 has-file "$INF_DIR\\oem.inf" yes has-file "$INF_DIR\\oem7.inf.inf" yes \
                 has-file "$INF_DIR\\oem12.inf" no has-file "$INF_DIR\\oem12.pnf" no
}

# An id that is no USB hardware id ("USB\VID_xxxx&PID_xxxx...") is refused: matched as a
# substring it would select devices of every class, and driver keys, that are not the camera's.
case_ids_other_than_usb_hardware_ids_remove_nothing() {
  prepare_installs
  driver_key "$CLASS001" 0009 'PCI\VEN_1234&DEV_5678' oem9.inf
  apply device 'PCI\VEN_1234&DEV_5678' device 'ACPI\PNP0A03' file "$INF_DIR\\oem9.inf" \
        key 'HKLM\SOFTWARE\OrbcamTest\NoCamID'
  local id
  for id in '\' 'USB' 'usb\vid_2f6b' 'VID_2F6B&PID_0818' 'USB\VID_2F6B&PID_081' \
            'USB\VID_2F6B&PID_0818X' 'USB\VID_2F6G&PID_0818' 'NULL'; do
    machine set "HKLM\\$TOOL_KEY" CamID "$id" >/dev/null
    run camremove.exe "$TOOL_KEY"
    expect_exit_zero
  done
  # The fallback ini file's id is held to the same rule.
  write_file 'C:\windows\temp\PelodyneCamera.ini' '[Camera]' 'PID&VID=USB'
  run camremove.exe 'SOFTWARE\OrbcamTest\NoCamID'
  expect_exit_zero
  expect_installs yes yes
  expect_machine has-device 'PCI\VEN_1234&DEV_5678' yes has-device 'ACPI\PNP0A03' yes \
                 has-file "$INF_DIR\\oem9.inf" yes
}

# "CamID" is text: a value of another type is refused, so a number whose bytes spell "USB" (or
# the id stored as binary or multi-string data) removes nothing.
case_camid_of_another_type_removes_nothing() {
  prepare_installs
  local value
  for value in 'dword 0x00425355' 'binary USB\VID_2F6B&PID_0818' 'multi USB\VID_2F6B&PID_0818'; do
    machine typed "HKLM\\$TOOL_KEY" CamID ${value%% *} "${value#* }" >/dev/null
    run camremove.exe "$TOOL_KEY"
    expect_exit_zero
    expect_installs yes yes
  done
}

# "MatchingDeviceId" and "InfPath" are text: a driver key holding either as another type matches
# nothing; the key beside them with string values is found.
case_driver_values_of_another_type_are_ignored() {
  machine typed "$CLASS001\\0000" MatchingDeviceId binary 'USB\VID_2F6B&PID_0818' \
          set "$CLASS001\\0000" InfPath oem7.inf \
          set "$CLASS001\\0001" MatchingDeviceId 'USB\VID_2F6B&PID_0818' \
          typed "$CLASS001\\0001" InfPath binary oem8.inf \
          set "$CLASS001\\0002" MatchingDeviceId 'USB\VID_2F6B&PID_0818' set "$CLASS001\\0002" InfPath oem9.inf \
          file "$INF_DIR\\oem7.inf" file "$INF_DIR\\oem8.inf" file "$INF_DIR\\oem9.inf" \
          set "HKLM\\$TOOL_KEY" CamID 'USB\VID_2F6B&PID_0818' >/dev/null
  run camremove.exe "$TOOL_KEY"
  expect_exit_zero
  expect_machine has-file "$INF_DIR\\oem7.inf" yes has-file "$INF_DIR\\oem8.inf" yes \
                 has-file "$INF_DIR\\oem9.inf" no
}
