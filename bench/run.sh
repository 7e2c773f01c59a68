#!/usr/bin/env bash
# Benchmark of zov/voz against gzip, bzip2, xz, zstd and 7-Zip PPMd; see bench/README.md.
#   bench/run.sh            full run, results in bench/results/
#   bench/run.sh --quick    one repetition, small scaling series, results in bench/results/quick/
#   bench/run.sh --help     all options
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
# Debian's own interpreter, where Debian's python3-matplotlib is found.
py=/usr/bin/python3
if [ ! -x "$py" ]; then
  if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null; then
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq && apt-get install -y -qq python3
  else
    echo "bench: $py is missing (Debian package python3)" >&2
    exit 2
  fi
fi
exec "$py" "$here/bench.py" "$@"
