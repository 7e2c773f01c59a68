#!/usr/bin/env bash
# No committed file is one that .gitignore keeps out of the tree (profiler
# data, build output): such a file got in by mistake.
#   tests/tools/committed_files_test.sh SOURCE_DIR
set -uo pipefail
cd "${1:?usage: $0 SOURCE_DIR}" || exit 1
if ! git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  echo "not a git checkout: nothing to check"
  exit 77
fi
ignored=$(git ls-files --cached --ignored --exclude-standard)
if [ -n "$ignored" ]; then
  echo "FAIL: committed files that .gitignore keeps out:"
  echo "$ignored"
  exit 1
fi
echo "no committed file is one that .gitignore keeps out"
