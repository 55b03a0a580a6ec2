# The named checks of the shell tests: `check WHAT COMMAND...` runs the
# command and prints one line, "ok: WHAT" or "FAILED: WHAT", counting the
# failures in $failures. Sourced by tests/*/*_test.sh.
failures=0
check() {
  if "${@:2}"; then
    echo "ok: $1"
  else
    echo "FAILED: $1"
    failures=$((failures + 1))
  fi
}
