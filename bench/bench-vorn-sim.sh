#!/usr/bin/env bash
# Prints the wall time vorn-sim takes to evaluate one tuning file over the 30-minute heavy game
# workload (start of the emulated phone to its teardown included), RUNS times.
# Usage: bench-vorn-sim.sh [RUNS] [TUNING] ; QOR_BUILD_DIR picks the executables.
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
runs=${1:-1}
tuning=${2:-$top/data/tuning/example.conf}
workload=$top/data/workloads/heavy-game.csv
for ((i = 1; i <= runs; i++)); do
	start=$(date +%s%N)
	"$top/tools/vorn-sim" --workload "$workload" --no-picture --json "$tuning" >/dev/null
	end=$(date +%s%N)
	echo "run $i: $(basename "$tuning") over $(basename "$workload") (1800 nominal s): $(((end - start) / 1000000)) ms wall"
done
