# effectpage: the property page's COM server, registration and the page under Wine.

case_regsvr32_registers() {
  run 'C:\windows\system32\regsvr32.exe' '/s C:\test\effectpage.dll'
  expect_exit_zero
  host value "HKCR\\CLSID\\$PAGE_CLSID" @; expect_out 'VALUE 1 2 '
  host value "HKCR\\CLSID\\$PAGE_CLSID\\InprocServer32" @; expect_out 'VALUE 1 46 C:\test\effectpage.dll'
  host value "HKCR\\CLSID\\$PAGE_CLSID\\InprocServer32" ThreadingModel; expect_out 'VALUE 1 10 Both'
  # The page name as REG_SZ with its terminator: 39 characters + 1, two bytes each.
  host value "$PAGES_KEY\\$PAGE_CLSID" @; expect_out 'VALUE 1 80 Pelodyne Special Function Property Page'
  run 'C:\windows\system32\regsvr32.exe' '/s C:\test\effectpage.dll'
  expect_exit_zero
  host subkeys "$PAGES_KEY"; expect_out 'SUBKEYS 1'
}

case_unregister_removes_everything() {
  host register 'C:\test\effectpage.dll'; expect_out 'HR 0x00000000'
  run 'C:\windows\system32\regsvr32.exe' '/s /u C:\test\effectpage.dll'
  expect_exit_zero
  expect_machine has-key "HKLM\\System\\CurrentControlSet\\Control\\MediaSets\\$CAMERA_SET" no \
                 has-key "HKLM\\Software\\Classes\\CLSID\\$PAGE_CLSID" no
}

# Unregistering with nothing registered succeeds and creates no keys. Another page of the same
# set (on Windows the system's own camera-control page) keeps its key and the keys above it, and
# that is success: only this page's keys are removed.
case_unregister_keeps_other_page() {
  local other='{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}'
  host unregister 'C:\test\effectpage.dll'; expect_out 'HR 0x00000000'
  expect_machine has-key "$MEDIA_SETS\\$CAMERA_SET" no
  host register 'C:\test\effectpage.dll'; expect_out 'HR 0x00000000'
  machine set "$PAGES_KEY\\$other" '' 'Other page' >/dev/null
  run 'C:\windows\system32\regsvr32.exe' '/s /u C:\test\effectpage.dll'
  expect_exit_zero
  expect_machine has-key "$PAGES_KEY\\$PAGE_CLSID" no has-key "$PAGES_KEY\\$other" yes \
                 has-key "HKLM\\Software\\Classes\\CLSID\\$PAGE_CLSID" no
  host register 'C:\test\effectpage.dll'; expect_out 'HR 0x00000000'
  host unregister 'C:\test\effectpage.dll'; expect_out 'HR 0x00000000'
  expect_machine has-key "$PAGES_KEY\\$PAGE_CLSID" no has-key "$PAGES_KEY\\$other" yes
}

case_factory() { page_case factory; }

case_radios() {
  register_all
  page_case radios
  expect_no_boxes
}

case_notifications() {
  register_all
  page_case notifications
  # The disabled feature shows its box at every refresh while connected: the arrival and the
  # refresh message.
  expect_boxes 2 'g_szImgDisabled|This feature is disabled'
  expect_box_total 2
}

case_disconnected() { register_all; page_case disconnected; expect_no_boxes; }

case_notify_balance() { register_all; page_case notify_balance; expect_no_boxes; }

case_no_feature_object() {
  host register 'C:\test\effectpage.dll'; expect_out 'HR 0x00000000'
  page_case no_feature_object
}

case_parameter_files() {
  register_all
  page_case parameter_files
  expect_boxes 1 'Message|no *image.ini'
  expect_box_total 1
}

case_demo_full() { register_all; page_case demo_full; }
case_demo_toggle() { register_all; page_case demo_toggle; }

install_editor() { cp "$WINEPREFIX/drive_c/test/Borderly_742.exe" "$(unix_path "$EFFECT_DIR")/"; }

case_frame_editor() { register_all; mkdir -p "$(unix_path "$EFFECT_DIR")"; install_editor; page_case frame_editor; }
case_frame_editor_cancel() { register_all; mkdir -p "$(unix_path "$EFFECT_DIR")"; install_editor; page_case frame_editor_cancel; }
case_frame_editor_missing() { register_all; page_case frame_editor_missing; }

case_language() { register_all; page_case language; }
case_language_missing() { register_all; page_case language_missing; }
case_translator() { page_case translator; }

# The page in the system's property frame; the picture is kept in the build tree.
case_screenshot() {
  register_all
  page_case_direct screenshot
  mkdir -p "$ORBCAM_PAGE_SHOTS"
  if [ -f "$WINEPREFIX/drive_c/test/page.png" ]; then
    cp "$WINEPREFIX/drive_c/test/page.png" "$ORBCAM_PAGE_SHOTS/page.png"
  else
    fail "no picture written"
  fi
}

# A module path longer than the path buffer is refused, not registered cut (as another file).
case_register_refuses_cut_module_path() {
  local deep='C:\test' unix
  for _ in $(seq 12); do deep="$deep\\$(repeat 20 d)"; done
  unix=$(unix_path "$deep"); mkdir -p "$unix"; cp "$WINEPREFIX/drive_c/test/effectpage.dll" "$unix/"
  host register "\\\\?\\$deep\\effectpage.dll"; expect_out 'HR 0x8007007a'
  expect_machine has-key "HKLM\\Software\\Classes\\CLSID\\$PAGE_CLSID" no
}
