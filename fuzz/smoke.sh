#!/usr/bin/env bash
# One bounded fuzz run: smoke.sh TARGET SEED_FOLDER SCRATCH_FOLDER RUNS [extra libFuzzer flags...]
# Runs TARGET for RUNS executions from a fixed seed over the seeds, keeping the inputs it finds in
# the scratch folder (emptied first) so that the committed seeds stay as they are. The caller
# passes the memory limit (-malloc_limit_mb) among the extra flags, and a longer -max_len after the
# default one where its seeds are longer (libFuzzer takes the last). One input may take seconds under
# the sanitizers: a source without a known end lets 18 bytes size a 64 MiB record, which the
# validity pass then walks element by element.
set -euo pipefail
target=$1 seeds=$2 scratch=$3 runs=$4
shift 4
rm -rf "$scratch"
mkdir -p "$scratch"
exec "$target" -runs="$runs" -seed=1 -max_len=4096 -timeout=60 -rss_limit_mb=2048 \
  -artifact_prefix="$scratch/" -print_final_stats=1 "$@" "$scratch" "$seeds"
