#!/usr/bin/env bash
# Runs one fuzz target: run_fuzzer.sh BINARY SEEDS SECONDS
# Fuzzes for SECONDS starting from the committed seeds in SEEDS. New inputs go to a scratch
# folder, so the committed corpus never changes; an input that breaks the target is kept in
# fuzz-artifacts/<target>/ beside the binary, and the run fails.
# Options for one target only (such as a higher memory limit) may stand on the one line of
# SEEDS.options.
set -euo pipefail
binary=$1
seeds=$2
seconds=$3
name=$(basename "$binary")
artifacts=$(dirname "$binary")/fuzz-artifacts/$name
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$artifacts"
options=()
if [ -f "$seeds.options" ]; then
  read -r -a options < "$seeds.options"
fi
# A broken contract or a sanitizer report ends the run with the offending input saved.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
"$binary" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 -print_final_stats=1 \
  -artifact_prefix="$artifacts/" "${options[@]}" "$scratch" "$seeds"
