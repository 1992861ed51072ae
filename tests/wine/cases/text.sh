# The text rules shared by the setup programs (helpers/textcheck.cpp).

case_rules() {
  local out status
  out=$(run_wine 'C:\test\textcheck.exe')
  status=$?
  echo "${out//$'\r'/}"
  [ "$status" -eq 0 ] || fail "textcheck reported failures (status $status)"
}
