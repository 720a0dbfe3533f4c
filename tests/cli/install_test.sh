#!/usr/bin/env bash
# cmake --install puts the tool and every native plug-in under the prefix, and the installed tool runs.
#   install_test.sh BUILD_DIR [PLUGIN...]   the PLUGINs: built for Windows hosts only, so not installed
set -u
build=$1
shift
not_installed=" $* "
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" > /dev/null || { echo "FAIL: cmake --install"; exit 1; }
failures=0
"$prefix/bin/quorvane" --version > /dev/null || { echo "FAIL: the installed tool does not run"; failures=1; }
for plugin in "$build"/plugins/*.so; do
  [[ $not_installed == *" $(basename "$plugin" .so) "* ]] && continue
  # lib/quorvane, or the multiarch library folder when the build was configured for /usr.
  [ -n "$(find "$prefix" -path "*/quorvane/$(basename "$plugin")")" ] ||
    { echo "FAIL: $(basename "$plugin") not installed"; failures=1; }
done
[ $failures -eq 0 ] && echo "install: tool and plug-ins in place"
exit $failures
