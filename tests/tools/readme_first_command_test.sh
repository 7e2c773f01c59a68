#!/usr/bin/env bash
# The first of the README's two commands, run as written in a copy of the
# source tree: it builds the two programs and nothing else, and its demo
# restores the sample text.
#   tests/tools/readme_first_command_test.sh SOURCE_DIR
set -uo pipefail
source "$(dirname "$0")/common.sh"
copy_source_tree "${1:-}"

# The first indented line of the section that starts with the tool check.
command=$(awk '/^## Two commands/ { on = 1 } on && /^    tools\/ensure-tools.sh/ { sub(/^    /, ""); print; exit }' "$tree/README.md")
[ -n "$command" ] || { echo "FAIL: no command in the README's first section"; exit 1; }
echo "running: $command"
output=$(cd "$tree" && bash -c "$command" 2>&1)
status=$?
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
[ "$status" -eq 0 ] || fail "exit code $status; output: $output"
[[ $output == *"alice29.TXT is identical to the original alice29.txt"* ]] || fail "the demo did not restore the sample: $output"
for program in zov voz; do [ -x "$tree/build/$program" ] || fail "build/$program was not built"; done
built=$(find "$tree/build" -type f -perm -u+x -name '*test*' | head -5)
[ -z "$built" ] || fail "the command built tests it does not run: $built"
[ "$failures" -eq 0 ] && echo "the README's first command builds the programs only"
exit $((failures > 0))
