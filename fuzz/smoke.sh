#!/usr/bin/env bash
# One bounded fuzz run: smoke.sh TARGET SEED_FOLDER SCRATCH_FOLDER RUNS [extra libFuzzer flags...]
# Runs TARGET for RUNS executions from a fixed seed over the seeds, keeping the inputs it finds in
# a fresh folder of its own under the scratch folder (run.XXXXXX, made by mktemp), so that the
# committed seeds stay as they are and two runs at once never share a folder. The run's folder is
# removed when the run passes, unless FUZZ_KEEP_INPUTS is set, and kept with its findings when it
# fails. The caller passes the memory limit (-malloc_limit_mb) among the extra flags, and a longer
# -max_len after the default one where its seeds are longer (libFuzzer takes the last). One input
# may take seconds under the sanitizers: a source without a known end lets 18 bytes size a 64 MiB
# record, which the validity pass then walks element by element.
set -euo pipefail
target=$1 seeds=$2 scratch=$3 runs=$4
shift 4
mkdir -p "$scratch"
run=$(mktemp -d "$scratch/run.XXXXXX")
status=0
"$target" -runs="$runs" -seed=1 -max_len=4096 -timeout=60 -rss_limit_mb=2048 \
  -artifact_prefix="$run/" -print_final_stats=1 "$@" "$run" "$seeds" || status=$?
if ((status != 0)); then
  echo "fuzz run failed ($status): inputs and findings kept in $run" >&2
elif [[ -z ${FUZZ_KEEP_INPUTS:-} ]]; then
  rm -rf "$run"
fi
exit "$status"
