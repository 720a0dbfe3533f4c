# Shared by the command-line tests, sourced with TOOL SAMPLES MAKE_CLI_ARCHIVES SNDFILE_DUMP as arguments.
set -u
tool=$1
samples=$2
make_archives=$3
dump=$4
work=$(mktemp -d)
trap 'chmod -R u+w "$work"; rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
# Runs the tool with its output in $work/out and $work/err; sets $status.
run() { "$tool" "$@" > "$work/out" 2> "$work/err"; status=$?; }
expect_status() { [ "$status" -eq "$1" ] || fail "$2: exit $status, expected $1 ($(head -c 300 "$work/err"))"; }
expect_err() { grep -qF -- "$1" "$work/err" || fail "$2: no '$1' in: $(head -c 400 "$work/err")"; }
frames_of() { "$dump" "$1" | sed -n 's/^frames [0-9]* [0-9]* //p'; }
samples_of() { "$dump" "$1" | sed '1,/^samples$/d'; }
json_field() { sed -n "s/.*\"$1\":\(-\{0,1\}[0-9]*\).*/\1/p"; }
finish() {
  if [ $failures -ne 0 ]; then
    echo "$failures failed"
    exit 1
  fi
  echo "$1: all checks passed"
}
