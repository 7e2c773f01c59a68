#!/usr/bin/env bash
# The README's first command on a fresh machine: a minimal Debian of this
# machine's release made by debootstrap --variant=minbase in a folder, with
# nothing but what that installs, a copy of the source tree in it, and the
# command run there as root, once, as the README writes it. It must install
# what it needs itself (tools/ensure-tools.sh) and end in the demo.
#
#   tests/install/fresh-debian.sh [WORK_DIR]
#
# WORK_DIR (default: a temporary folder, removed at the end) receives the
# new system. Needs root, debootstrap and Debian's package mirror, the one
# that /etc/apt/sources.list* name for this release. Exits 77 (skipped)
# when not root or where debootstrap is missing.
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd) || exit 1
[ "$EUID" -eq 0 ] || { echo "needs root (debootstrap, chroot)"; exit 77; }
command -v debootstrap >/dev/null || { echo "debootstrap not found (tools/ensure-tools.sh install)"; exit 77; }
start=$(date +%s)

work=${1:-}
if [ -z "$work" ]; then
  work=$(mktemp -d "${TMPDIR:-/tmp}/zov-fresh.XXXXXX") || exit 1
  remove=1
else
  mkdir -p "$work" || exit 1
  remove=0
fi
target=$work/debian
cleanup() {
  if grep -q " $target/proc " /proc/mounts 2>/dev/null && ! umount "$target/proc"; then
    echo "left $work: its /proc is still mounted"
    return
  fi
  [ "$remove" = 1 ] && rm -rf "$work"
}
trap cleanup EXIT

# This machine's release and the mirror its package sources name for it
# (deb822 .sources files or one-line .list files).
release=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
[ -n "$release" ] || { echo "FAIL: no VERSION_CODENAME in /etc/os-release"; exit 1; }
mirror=$(
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.sources /etc/apt/sources.list.d/*.list; do
    [ -f "$f" ] || continue
    case $f in
      *.sources)
        awk -v rel="$release" '
          /^[ \t]*$/ { if (uri && suite) { print uri; exit } uri = ""; suite = 0; next }
          /^URIs:/ { uri = $2 }
          /^Suites:/ { for (i = 2; i <= NF; i++) if ($i == rel) suite = 1 }
          END { if (uri && suite) print uri }' "$f" ;;
      *) awk -v rel="$release" '$1 == "deb" { for (i = 2; i <= NF; i++) if ($i !~ /^\[/) { if ($(i + 1) == rel) print $i; break } }' "$f" ;;
    esac
  done | head -n 1)
[ -n "$mirror" ] || { echo "FAIL: no package source for $release in /etc/apt/sources.list*"; exit 1; }

echo "debootstrap --variant=minbase $release from $mirror"
if ! debootstrap --variant=minbase "$release" "$target" "$mirror" >"$work/debootstrap.log" 2>&1; then
  tail -n 20 "$work/debootstrap.log"
  echo "FAIL: debootstrap"
  exit 1
fi
made=$(date +%s)
echo "minimal Debian made in $((made - start)) s"

# The source tree as a clone holds it: everything but build folders and
# what git keeps out of it.
mkdir -p "$target/root/zov"
(cd "$root" && tar -c --exclude='./build*' --exclude=./.git --exclude=./out .) | tar -x -C "$target/root/zov" ||
  { echo "FAIL: copying the source tree"; exit 1; }

# The README's first command, as written there.
command=$(awk '/^## Two commands/ { on = 1 } on && /^    tools\/ensure-tools.sh/ { sub(/^    /, ""); print; exit }' "$root/README.md")
[ -n "$command" ] || { echo "FAIL: no command in the README's first section"; exit 1; }
echo "running as root in the new system: $command"

mount -t proc proc "$target/proc" || { echo "FAIL: mount /proc in the new system"; exit 1; }
chroot "$target" /usr/bin/env -i HOME=/root TERM=dumb LANG=C.UTF-8 \
  PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
  /bin/bash -c "cd /root/zov && $command" >"$work/command.log" 2>&1
status=$?
end=$(date +%s)
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
[ "$status" -eq 0 ] || fail "exit code $status"
grep -q "alice29.TXT is identical to the original alice29.txt" "$work/command.log" ||
  fail "the demo did not restore the sample"
grep -q "still missing" "$work/command.log" && fail "ensure-tools installed too little"
[ "$(grep -c 'ensure-tools: installing' "$work/command.log")" -le 1 ] || fail "more than one install"
if [ "$failures" -ne 0 ]; then
  tail -n 40 "$work/command.log"
  exit 1
fi
grep 'ensure-tools: installing' "$work/command.log"
echo "the README's first command works on a fresh $release: $((end - made)) s (debootstrap $((made - start)) s)"
