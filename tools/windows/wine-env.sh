# Sourced by the Windows test scripts: one quiet 32-bit Wine environment, or
# a 64-bit one when QV_WINEARCH is win64 (the KbMedia x64 plug-in's tests).
#
#   . tools/windows/wine-env.sh
#   qv_wine_prepare <prefix>      creates the prefix once, starts its server
#   qv_wine_path <unix path>      the same file as a Windows path
#   wine <program.exe> <args>...  then runs in that prefix
#
# The prefix is made once and reused by every test of the run: creating one
# costs seconds, running a program in a ready one a fraction of that.

export WINEDEBUG=-all
export WINEARCH=${QV_WINEARCH:-win32}
# No Mono or Gecko installer dialogs: nothing here needs .NET or HTML.
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY

qv_wine_prepare() {
  local prefix=$1
  export WINEPREFIX=$prefix
  local marker="$prefix/.quorvane-ready"
  local version
  version=$(wine --version 2>/dev/null) || { echo "wine is not installed" >&2; return 1; }
  mkdir -p "$(dirname "$prefix")"
  (
    # Tests run in parallel: one of them creates the prefix, the others wait.
    flock 9
    if [ ! -f "$marker" ] || [ "$(cat "$marker")" != "$version" ]; then
      rm -rf "$prefix"
      mkdir -p "$prefix"
      wineboot -i </dev/null >"$prefix.log" 2>&1 || { cat "$prefix.log" >&2; exit 1; }
      wineserver -w
      [ -e "$prefix/dosdevices/z:" ] || { echo "wine prefix $prefix has no Z: drive" >&2; exit 1; }
      echo "$version" >"$marker"
    fi
  ) 9>"$prefix.lock" || return 1
  # A server that outlives each program keeps later starts quick. It gets no
  # inherited output, so nothing waiting for the end of a pipe waits for it.
  wineserver -p30 </dev/null >/dev/null 2>&1 || true
}

# Wine maps Z: to the root of the Unix file system.
qv_wine_path() {
  local path
  path=$(realpath -m "$1")
  printf 'Z:%s\n' "${path//\//\\}"
}
