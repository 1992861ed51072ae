# campreinst: removes an older driver's OEM INF files and devices, then copies the new INF from the
# Windows temp folder into the INF store.

# (the folder exists in lower case; the program's "\\TEMP\\" finds it)
SOURCE_INF='C:\windows\temp\usbqx604.inf'

# The older driver of the built-in id (its device linked to its driver key) and the tool's key
# without "CamID" and "INF".
prepare_older_driver() {
  apply device 'USB\VID_2F6B&PID_604B&MI_00;USB\VID_2F6B&PID_604B' driver 'usb\vid_2f6b&pid_604b' oem4.inf \
        device 'USB\VID_1111&PID_2222' \
        file "$INF_DIR\\oem4.inf" readonly file "$INF_DIR\\oem4.pnf" key "HKLM\\$TOOL_KEY"
}

case_removes_older_driver_and_copies_inf() {
  prepare_older_driver
  write_driver_inf "$SOURCE_INF" 'new driver'
  run campreinst.exe "$TOOL_KEY"
  expect_exit_zero
  expect_no_boxes
  expect_machine has-device 'USB\VID_2F6B&PID_604B' no has-device 'USB\VID_1111&PID_2222' yes \
                 has-file "$INF_DIR\\oem4.inf" no has-file "$INF_DIR\\oem4.pnf" no
  [ "$(store_copies "$SOURCE_INF" | wc -l)" -eq 1 ] || fail "expected one copy of the INF in the store"
}

# A copy already in the store: the old INF and PNF are deleted and the copy is made again.
case_replaces_copy_in_store() {
  machine key "HKLM\\$TOOL_KEY" >/dev/null
  write_driver_inf "$SOURCE_INF" 'new driver'
  run campreinst.exe "$TOOL_KEY"
  local first; first=$(store_copies "$SOURCE_INF")
  [ -n "$first" ] || fail "first run made no copy"
  # Mark the stored copy and its PNF: both must be deleted and made anew. The store writes its
  # PNF again with the copy, over the file it finds, so the old PNF is a second name of a file
  # outside the store: deleting the PNF leaves that file with one name, rewriting it does not.
  local inf; inf=$(unix_path "$INF_DIR")/$first
  local pnf=${inf%.inf}.pnf
  local old_pnf; old_pnf=$(unix_path 'C:\test\old.pnf')
  touch -d '2001-01-01' "$inf"
  echo old >"$old_pnf"
  ln -f "$old_pnf" "$pnf"
  run campreinst.exe "$TOOL_KEY"
  expect_exit_zero
  expect_no_boxes
  [ "$(store_copies "$SOURCE_INF")" = "$first" ] || fail "expected one copy after the second run: $(store_copies "$SOURCE_INF")"
  [ "$(stat -c %Y "$inf")" -gt "$(date -d 2002-01-01 +%s)" ] || fail "the stored copy was not made anew"
  [ "$(stat -c %h "$old_pnf")" -eq 1 ] && grep -qx old "$old_pnf" || fail "the old PNF was not deleted"
  [ -f "$pnf" ] || fail "the store made no PNF for the new copy"
}

case_missing_source_inf_reported_once() {
  prepare_older_driver
  run campreinst.exe "$TOOL_KEY"
  expect_exit_zero
  expect_boxes 1 'Error|CopyOemInf Failed|none|ok'
  expect_box_total 1
  expect_machine has-device 'USB\VID_2F6B&PID_604B' no has-file "$INF_DIR\\oem4.inf" no
}

# A key that does not exist, and an empty command line (which would open HKEY_LOCAL_MACHINE itself
# and, without "CamID" and "INF" there, remove the built-in id and copy the default INF).
case_missing_key_touches_nothing() {
  prepare_older_driver
  write_driver_inf "$SOURCE_INF" 'new driver'
  local line
  for line in 'SOFTWARE\OrbcamTest\Missing' ''; do
    run campreinst.exe $line
    expect_exit_zero
    expect_no_boxes
    expect_machine has-device 'USB\VID_2F6B&PID_604B' yes has-file "$INF_DIR\\oem4.inf" yes \
                   has-file "$INF_DIR\\oem4.pnf" yes
    [ -z "$(store_copies "$SOURCE_INF")" ] || fail "the INF was copied"
  done
}

# A key name of one character is a key like any other: its defaults remove the older driver and
# copy the new INF.
case_one_character_key_is_used() {
  prepare_older_driver
  machine key 'HKLM\Q' >/dev/null
  write_driver_inf "$SOURCE_INF" 'new driver'
  run campreinst.exe Q
  expect_exit_zero
  expect_no_boxes
  expect_machine has-device 'USB\VID_2F6B&PID_604B' no has-file "$INF_DIR\\oem4.inf" no \
                 has-file "$INF_DIR\\oem4.pnf" no
  [ "$(store_copies "$SOURCE_INF" | wc -l)" -eq 1 ] || fail "expected one copy of the INF in the store"
}

case_inf_value_names_the_source() {
  machine set "HKLM\\$TOOL_KEY" INF 'camera2.inf' set "HKLM\\$TOOL_KEY" CamID 'USB\VID_1111&PID_2222' >/dev/null
  write_driver_inf 'C:\windows\temp\camera2.inf' 'named driver'
  write_driver_inf "$SOURCE_INF" 'default driver'
  run campreinst.exe "$TOOL_KEY"
  expect_exit_zero
  expect_no_boxes
  [ -n "$(store_copies 'C:\windows\temp\camera2.inf')" ] || fail "camera2.inf not copied"
  [ -z "$(store_copies "$SOURCE_INF")" ] || fail "the default INF was copied"
}

# An INF name longer than its buffer is refused (not cut short into another file name) and the
# copy is reported as failed.
case_inf_name_too_long_is_refused() {
  local long="usbqx604.inf$(repeat 300 x)"
  machine set "HKLM\\$TOOL_KEY" INF "$long" >/dev/null
  write_driver_inf "$SOURCE_INF" 'new driver'
  run campreinst.exe "$TOOL_KEY"
  expect_exit_zero
  expect_boxes 1 'Error|CopyOemInf Failed|none|ok'
  [ -z "$(store_copies "$SOURCE_INF")" ] || fail "an INF was copied"
}

# The INF path holds at most 259 characters: the Windows directory ("C:\windows" here), "\TEMP\"
# and a name of 243 characters make 259 and are copied; with a name of 244 the copy is reported as
# failed and nothing is copied. (Wine's store keeps the INF's own name, which does not fit the
# 255-character destination name, so Wine reports the copy of the long name as failed as well.)
case_inf_path_of_259_characters_is_the_longest() {
  local name243="$(repeat 239 n).inf" name244="$(repeat 240 n).inf"
  machine set "HKLM\\$TOOL_KEY" INF "$name244" >/dev/null
  write_driver_inf "C:\\windows\\temp\\$name243" 'name of 243 characters'
  write_driver_inf "C:\\windows\\temp\\$name244" 'name of 244 characters'
  run campreinst.exe "$TOOL_KEY"
  expect_exit_zero
  expect_boxes 1 'Error|CopyOemInf Failed|none|ok'
  expect_box_total 1
  [ -z "$(store_copies "C:\\windows\\temp\\$name244")" ] || fail "the INF of a 260-character path was copied"
  machine set "HKLM\\$TOOL_KEY" INF "$name243" >/dev/null
  run campreinst.exe "$TOOL_KEY"
  expect_exit_zero
  [ -n "$(store_copies "C:\\windows\\temp\\$name243")" ] || fail "the INF of a 259-character path was not copied"
}

# A device with two matching ids is removed once (a second removal would fail and be reported);
# a device without hardware id is skipped and the devices after it are still removed.
case_devices_removed_once_and_idless_skipped() {
  machine device 'USB\VID_2F6B&PID_604B&MI_00;USB\VID_2F6B&PID_604B&MI_01' device - \
          device 'usb\vid_2f6b&pid_604b&mi_02' set "HKLM\\$TOOL_KEY" INF 'missing.inf' >/dev/null
  run campreinst.exe "$TOOL_KEY"
  expect_exit_zero
  expect_boxes 0 'Error|CallClassInstaller(REMOVE)'
  expect_boxes 0 'Error|GetDeviceRegistryProperty'
  expect_boxes 0 'Error|EnumDeviceInfo'
  expect_machine has-device 'USB\VID_2F6B&PID_604B&MI_00' no has-device 'USB\VID_2F6B&PID_604B&MI_01' no \
                 has-device 'usb\vid_2f6b&pid_604b&mi_02' no
}

# Only CurrentControlSet, ControlSet001 and ControlSet002 are searched.
case_searches_three_control_sets() {
  driver_key "HKLM\\SYSTEM\\ControlSet003\\$CLASS_KEY" 0000 'USB\VID_2F6B&PID_604B' oem8.inf
  driver_key "HKLM\\SYSTEM\\ControlSet002\\$CLASS_KEY" 0000 'USB\VID_2F6B&PID_604B' oem9.inf
  apply file "$INF_DIR\\oem8.inf" file "$INF_DIR\\oem9.inf" set "HKLM\\$TOOL_KEY" INF 'missing.inf'
  run campreinst.exe "$TOOL_KEY"
  expect_exit_zero
  expect_machine has-file "$INF_DIR\\oem8.inf" yes has-file "$INF_DIR\\oem9.inf" no
}

# Windows 98: the Enum key of the id is deleted (with its subkeys, as Windows 98 deletes keys: Wine
# does the same for a program it runs as Windows 98), and the NT device list is left alone.
case_windows98_enum_key() {
  windows_version campreinst.exe win98
  machine key 'HKLM\Enum\USB\VID_2F6B&PID_604B\0000' key 'HKLM\Enum\USB\VID_2F6B&PID_604B_OTHER' \
          device 'USB\VID_2F6B&PID_604B' set "HKLM\\$TOOL_KEY" INF 'missing.inf' >/dev/null
  run campreinst.exe "$TOOL_KEY"
  expect_exit_zero
  expect_boxes 0 'Error|RegDeleteKey Failed'
  expect_machine has-key 'HKLM\Enum\USB\VID_2F6B&PID_604B' no has-key 'HKLM\Enum\USB\VID_2F6B&PID_604B_OTHER' yes \
                 has-device 'USB\VID_2F6B&PID_604B' yes
}

# "CamID" and "INF" are text: of another type they are refused. A number whose bytes spell "USB"
# removes nothing, and an "INF" stored as binary data copies nothing and is reported.
case_values_of_another_type_are_refused() {
  prepare_older_driver
  machine typed "HKLM\\$TOOL_KEY" CamID dword 0x00425355 typed "HKLM\\$TOOL_KEY" INF binary camera2.inf >/dev/null
  write_driver_inf 'C:\windows\temp\camera2.inf' 'named driver'
  write_driver_inf "$SOURCE_INF" 'default driver'
  run campreinst.exe "$TOOL_KEY"
  expect_exit_zero
  expect_boxes 1 'Error|CamID is no USB hardware id|none|ok'
  expect_boxes 1 'Error|CopyOemInf Failed|none|ok'
  expect_box_total 2
  expect_machine has-device 'USB\VID_2F6B&PID_604B' yes has-device 'USB\VID_1111&PID_2222' yes \
                 has-file "$INF_DIR\\oem4.inf" yes
  [ -z "$(store_copies 'C:\windows\temp\camera2.inf')" ] || fail "camera2.inf was copied"
  [ -z "$(store_copies "$SOURCE_INF")" ] || fail "the default INF was copied"
}

# A "CamID" that is no USB hardware id removes nothing and is reported, and an "INF" name with a
# folder part is refused like one that does not fit: a file of the INF store named through it stays.
case_camid_and_inf_outside_their_rules_are_refused() {
  prepare_older_driver
  write_driver_inf "$INF_DIR\\victim.inf" 'a system INF'
  machine set "HKLM\\$TOOL_KEY" CamID 'USB' set "HKLM\\$TOOL_KEY" INF '..\inf\victim.inf' >/dev/null
  run campreinst.exe "$TOOL_KEY"
  expect_exit_zero
  expect_boxes 1 'Error|CamID is no USB hardware id|none|ok'
  expect_boxes 1 'Error|CopyOemInf Failed|none|ok'
  expect_box_total 2
  expect_machine has-device 'USB\VID_2F6B&PID_604B' yes has-device 'USB\VID_1111&PID_2222' yes \
                 has-file "$INF_DIR\\oem4.inf" yes has-file "$INF_DIR\\victim.inf" yes
}

# A "CamID" that is no USB hardware id (a prefix of one, or empty) removes nothing and says so
# once; the new INF is still copied (with a USB hardware id no box is shown: the cases above).
# check_camid <CamID>
check_camid() {
  prepare_older_driver
  machine set "HKLM\\$TOOL_KEY" CamID "$1" >/dev/null
  write_driver_inf "$SOURCE_INF" 'new driver'
  run campreinst.exe "$TOOL_KEY"
  expect_exit_zero
  expect_boxes 1 'Error|CamID is no USB hardware id|none|ok'
  expect_box_total 1
  expect_machine has-device 'USB\VID_2F6B&PID_604B' yes has-file "$INF_DIR\\oem4.inf" yes \
                 has-device 'USB\VID_1111&PID_2222' yes
  [ "$(store_copies "$SOURCE_INF" | wc -l)" -eq 1 ] || fail "expected one copy of the INF in the store"
}

case_camid_prefix_is_reported() { check_camid 'USB\VID_'; }
case_camid_empty_is_reported() { check_camid ''; }
