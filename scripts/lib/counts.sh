# Helpers for test suites: every suite ends by printing "N passed, N failed".

# ctest_counts LOGFILE: prints "P F" from CTest's summary line.
ctest_counts() {
  local line
  line=$(grep -E '^[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$1" | tail -n 1)
  if [[ -z $line ]]; then
    echo "0 0"
    return
  fi
  local failed total
  failed=$(sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\1/' <<<"$line")
  total=$(sed -E 's/.* failed out of ([0-9]+).*/\1/' <<<"$line")
  echo "$((total - failed)) $failed"
}

# node_test_counts LOGFILE: prints "P F" from node's test runner (tap or spec reporter).
node_test_counts() {
  local pass fail
  pass=$(grep -E '^(# |ℹ )pass [0-9]+' "$1" | tail -n 1 | grep -oE '[0-9]+$' || true)
  fail=$(grep -E '^(# |ℹ )fail [0-9]+' "$1" | tail -n 1 | grep -oE '[0-9]+$' || true)
  echo "${pass:-0} ${fail:-0}"
}
