#!/usr/bin/env bash
# The unpacked Linux archive on a Debian system that has nothing but what its
# README names: a root made of the base C and C++ run-time every Debian system
# has (libc6, libgcc-s1, libstdc++6) and the packages the README's
# "(Debian: `...`)" line names, with everything those depend on, their files
# copied from this system's installed packages (no download). In it the tool
# must start, print its version, decode a sample and list a sample archive;
# a library that the README leaves out shows as the tool failing to start.
#
#   tests/release/clean_root.sh PREFIX SAMPLES SCRATCH
#
# PREFIX is the unpacked archive, SCRATCH a folder to build the root in
# (emptied first). Needs root, or user namespaces for an unprivileged chroot;
# says so and passes when it has neither.
set -uo pipefail

prefix=$(realpath "$1")
samples=$(realpath "$2")
root=$(realpath -m "$3")
readme=$prefix/share/doc/quorvane/README.md
arch=$(dpkg --print-architecture)

chroot_path=$(PATH=$PATH:/usr/sbin:/sbin command -v chroot)
if [ -z "$chroot_path" ]; then
  echo "skipped: the clean root (no chroot)"
  exit 0
elif [ "$(id -u)" -eq 0 ]; then
  chroot_cmd=("$chroot_path")
elif unshare -r true 2> /dev/null; then
  chroot_cmd=("$(command -v unshare)" -r "$chroot_path")
else
  echo "skipped: the clean root (neither root nor user namespaces for chroot)"
  exit 0
fi

named=$(sed -n 's/.*(Debian: `\([^`]*\)`).*/\1/p' "$readme" | head -n 1)
[ -n "$named" ] || { echo "FAIL: $readme names no Debian packages as (Debian: \`...\`)"; exit 1; }

# The installed package behind a name, qualified where several architectures are installed.
installed() {
  local name=${1%%:*}
  for candidate in "$name:$arch" "$name"; do
    dpkg-query -W -f='${db:Status-Abbrev}' "$candidate" 2> /dev/null | grep -q '^ii' && { echo "$candidate"; return 0; }
  done
  return 1
}

# The named packages and the base, closed under Depends and Pre-Depends
# (the first installed one of each set of alternatives).
declare -A seen=()
read -ra queue <<< "libc6 libgcc-s1 libstdc++6 $named"
while [ ${#queue[@]} -gt 0 ]; do
  name=${queue[0]}
  queue=("${queue[@]:1}")
  package=$(installed "$name") || { echo "FAIL: $name (from the README or a dependency) is not installed here"; exit 1; }
  [ -n "${seen[$package]:-}" ] && continue
  seen[$package]=1
  depends=$(dpkg-query -W -f='${Depends},${Pre-Depends}' "$package")
  IFS=',' read -ra groups <<< "$depends"
  for group in "${groups[@]}"; do
    IFS='|' read -ra choices <<< "$group"
    for choice in "${choices[@]}"; do
      choice=$(sed 's/([^)]*)//g; s/[[:space:]]//g; s/:any$//' <<< "$choice")
      [ -n "$choice" ] || continue
      if installed "$choice" > /dev/null; then
        queue+=("$choice")
        break
      fi
    done
  done
done

rm -rf "$root"
mkdir -p "$root/usr" "$root/opt" "$root/work"
# The same merged /usr as this system, so that the loader's paths resolve.
for link in /bin /sbin /lib /lib32 /lib64 /libx32; do
  [ -L "$link" ] || continue
  ln -s "$(readlink "$link")" "$root$link"
  mkdir -p "$root$(dirname "$link")/$(readlink "$link")"
done
for package in "${!seen[@]}"; do
  dpkg -L "$package" | while read -r file; do
    [ -d "$file" ] && [ ! -L "$file" ] && continue
    [ -e "$file" ] || [ -L "$file" ] && printf '%s\n' "${file#/}"
  done
done | sort -u > "$root.files"
tar -C / --no-recursion -cf - -T "$root.files" | tar -C "$root" --keep-directory-symlink -xf - ||
  { echo "FAIL: copying the packages' files into $root"; exit 1; }
cp -a "$prefix" "$root/opt/quorvane"
cp "$samples/loop.wdt" "$samples/archives/music.nsa" "$root/work/"

failures=0
in_root() { env -i PATH=/usr/bin:/bin "${chroot_cmd[@]}" "$root" /opt/quorvane/bin/quorvane "$@"; }
version=$(in_root --version 2>&1) || { echo "FAIL: quorvane --version in a root of $named: $version"; failures=1; }
in_root decode -q -o /work/loop.wav /work/loop.wdt > "$root.log" 2>&1 && [ -s "$root/work/loop.wav" ] ||
  { echo "FAIL: decode in the clean root: $(cat "$root.log")"; failures=1; }
in_root archive list /work/music.nsa > "$root.log" 2>&1 && grep -q 'bgm/loop.wdt' "$root.log" ||
  { echo "FAIL: archive list in the clean root: $(cat "$root.log")"; failures=1; }
[ $failures -eq 0 ] && echo "the unpacked archive runs in a root of ${#seen[@]} packages: the base and $named"
exit $failures
