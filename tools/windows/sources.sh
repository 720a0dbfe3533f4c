# Sourced by the Windows build scripts, with $deps set to the build's deps folder.
#
# fetch_source PACKAGE MARKER SUBDIR GIVEN prints the unpacked source of
# Debian package PACKAGE (the one whose top folder holds file MARKER) in
# $deps/SUBDIR: a copy of the folder GIVEN where that is set, else apt-get
# source (tools/install-deps.sh enables the deb-src entries).
fetch_source() {
  local package=$1 marker=$2 src=$deps/$3 given=$4
  rm -rf "$src"
  mkdir -p "$src"
  if [ -n "$given" ]; then
    [ -f "$given/$marker" ] || { echo "$given holds no $marker" >&2; return 1; }
    cp -R "$given" "$src/$package-source"
  elif ! (cd "$src" && apt-get source -qq "$package" >apt-source.log 2>&1); then
    cat "$src/apt-source.log" >&2
    echo "apt-get source $package failed: run tools/install-deps.sh to enable the deb-src entries" >&2
    return 1
  fi
  local dir
  dir=$(find "$src" -mindepth 1 -maxdepth 1 -type d -name "$package-*" | head -n 1)
  [ -n "$dir" ] && [ -f "$dir/$marker" ] || { echo "no $package source in $src" >&2; return 1; }
  echo "$dir"
}
