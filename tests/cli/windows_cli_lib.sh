# What the tests of quorvane.exe under 64-bit Wine share: the tools, a
# prefix, the runners of the exe, and Ctrl-C at a console. Sourced with the
# test's arguments:
#
#   . windows_cli_lib.sh EXE NATIVE-TOOL SAMPLES MAKE_CLI_ARCHIVES SNDFILE_DUMP WINE-PREFIX
set -u
exe=$(realpath "$1")
native=$(realpath "$2")
prefix=$6
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=tests/cli/cli_lib.sh
. "$here/cli_lib.sh" "$native" "$(realpath "$3")" "$4" "$5"
# shellcheck source=tools/windows/wine-env.sh
. "$here/../../tools/windows/wine-env.sh"
export WINEARCH=win64
# English: the system code page is 1252, in which no Japanese name can be spelt.
export LANG=C.UTF-8 LC_ALL=C.UTF-8
[ -f "$exe" ] || { echo "no $exe"; exit 1; }
[ -x /usr/lib/wine/wine64 ] || { echo "64-bit Wine (wine64) is not installed"; exit 1; }
qv_wine_prepare "$prefix" || exit 1
# Runs the exe with its output in $work/out and $work/err; sets $status.
wrun() { wine "$exe" "$@" > "$work/out" 2> "$work/err" < /dev/null; status=$?; }
# The same in folder $1.
wrun_in() {
  local dir=$1
  shift
  (cd "$dir" && exec wine "$exe" "$@") > "$work/out" 2> "$work/err" < /dev/null
  status=$?
}
same_file() { cmp -s "$1" "$2" || { fail "$3: $1 differs from $2"; diff "$1" "$2" | head -c 1500; }; }
no_leftovers() {
  local left
  left=$(find "$1" -name '*.part-*')
  [ -z "$left" ] || fail "$2: temporary files left: $left"
}

# Ctrl-C typed at the console (a terminal, which Wine makes the console).
# ctrl_c FOLDER FILE-TO-WAIT-FOR ARGUMENT...: prints the exit status.
ctrl_c() {
  (cd "$1" && python3 - "$exe" "$2" "${@:3}" <<'PY'
import os, pty, signal, sys, time
pid, fd = pty.fork()
if pid == 0:
    signal.signal(signal.SIGINT, signal.SIG_DFL)
    os.execvp("wine", ["wine", sys.argv[1]] + sys.argv[3:])
deadline = time.time() + 60
while time.time() < deadline and not any(sys.argv[2] in name for name in os.listdir(".")):
    time.sleep(0.1)
time.sleep(0.5)
os.write(fd, b"\x03")
try:
    while os.read(fd, 4096):
        pass
except OSError:
    pass
print(os.waitstatus_to_exitcode(os.waitpid(pid, 0)[1]))
PY
)
}
