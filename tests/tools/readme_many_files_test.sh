#!/usr/bin/env bash
# The README's loops over many files, run as written on a small tree: every
# file is compressed beside itself, a second file of the same base is
# skipped rather than replacing the first, and the restore brings every
# file back under its restored name.
#   tests/tools/readme_many_files_test.sh SOURCE_DIR PROGRAM_DIR
set -uo pipefail
readme=$(cd "${1:?usage: $0 SOURCE_DIR PROGRAM_DIR}" && pwd)/README.md
programs=$(cd "${2:?usage: $0 SOURCE_DIR PROGRAM_DIR}" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The code block after the marker line <!-- NAME -->.
block() {
  awk -v marker="<!-- $1 -->" '$0 == marker { on = 1; next } on && /^```/ { if (inside) exit; inside = 1; next } inside { print }' "$readme"
}
compress=$(block many-files-compress)
restore=$(block many-files-restore)
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
[ -n "$compress" ] && [ -n "$restore" ] || { echo "FAIL: the README has no such loops"; exit 1; }

tree=$work/tree
mkdir -p "$tree/a.d" "$tree/v1.2" "$tree/old.zov"
cd "$tree" || exit 1
printf 'notes in text\n' >notes.txt
printf '<p>notes in html</p>\n' >notes.htm
printf '<html>a page</html>\n' >a.d/page.html
printf 'read me\n' >v1.2/readme
printf 'data\n' >old.zov/DATA
printf 'not compressed\n' >plain.ZOV
cp -a "$tree" "$work/originals"

PATH=$programs:$PATH
export PATH
errors=$(sh -c "$compress" 2>&1 >/dev/null)
for f in a.d/page.ZOV v1.2/readme.ZOV old.zov/DATA.ZOV notes.ZOV; do
  [ -f "$f" ] || fail "no $f after the compress loop; its messages: $errors"
done
[ ! -e .ZOV ] || fail "a file was named after a dot in a directory part"
[[ $errors == *"skipped ./notes."*"./notes.ZOV exists"* ]] || fail "the second notes file was not skipped: $errors"
[ "$(cat plain.ZOV)" = "not compressed" ] || fail "the loop changed plain.ZOV"

# The first notes file took notes.ZOV; restore everything in place of the
# originals.
rm notes.txt notes.htm a.d/page.html old.zov/DATA
mv v1.2/readme "$work/readme.kept"
errors=$(sh -c "$restore" 2>&1 >/dev/null)
cmp -s a.d/page.HTM "$work/originals/a.d/page.html" || fail "a.d/page.HTM is not a.d/page.html"
cmp -s v1.2/readme "$work/originals/v1.2/readme" || fail "v1.2/readme did not come back"
cmp -s old.zov/DATA "$work/originals/old.zov/DATA" || fail "old.zov/DATA did not come back"
if [ -e notes.TXT ]; then
  cmp -s notes.TXT "$work/originals/notes.txt" || fail "notes.TXT is not notes.txt"
else
  cmp -s notes.HTM "$work/originals/notes.htm" || fail "neither notes.TXT nor notes.HTM came back"
fi
[[ $errors == *"voz ./plain.ZOV: exit status 68"* ]] || fail "the loop did not report plain.ZOV: $errors"
[ "$failures" -eq 0 ] && echo "the README's loops compress and restore every file beside itself"
exit $((failures > 0))
