#!/usr/bin/env bash
# Prints the idle cost of the daemon with the real 30-second polling period, on a tmpfs root of
# plain files (no emulated kernel: FUSE reads make context switches a real driver does not):
# threads and their names, wakeups (voluntary + involuntary context switches) of all threads and
# of the thermal thread per polling period, CPU time, and resident and private memory.
# Usage: bench-vorn-idle.sh [SECONDS] ; QOR_BUILD_DIR picks the executables.
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${QOR_BUILD_DIR:-$top/build}
span=${1:-120}
period=30
settle=5 # past start-up and the immediate first cycle
root=$(mktemp -d /dev/shm/qor-idle.XXXXXX)
"$build/bench-phone-root" "$root"
"$top/tools/qor-emu" --root "$root" --time-scale 1 --no-devsim >"$root/emu.out" 2>"$root/emu.err" &
emu=$!
stop() {
	kill -TERM "$emu" 2>/dev/null || true
	wait "$emu" || true
	grep -q " $root/" /proc/self/mountinfo || rm -rf "$root" # never through a mount
}
trap stop EXIT

deadline=$((SECONDS + 60))
until grep -q '^qor-emu: ready' "$root/emu.out"; do
	if ! kill -0 "$emu" 2>/dev/null || [ $SECONDS -ge $deadline ]; then
		echo "qor-emu did not get ready" >&2
		cat "$root/emu.err" >&2
		exit 1
	fi
	sleep 0.05
done
pid=$(cat "$root/qor-server.pid")

switches() { # voluntary + involuntary, summed over the given tasks
	local total=0 v
	for v in $(cat "$@" | awk '/^(non)?voluntary_ctxt_switches:/ { print $2 }'); do
		total=$((total + v))
	done
	echo "$total"
}
voluntary() { awk '/^voluntary_ctxt_switches:/ { print $2 }' "$1"; }
cpu_ticks() { # utime + stime of the process (all threads)
	local stat
	stat=$(cat /proc/"$pid"/stat)
	stat=${stat##*) }
	awk '{ print $12 + $13 }' <<<"$stat"
}
rollup() { awk -v k="$1:" '$1 == k { print $2 }' /proc/"$pid"/smaps_rollup; }

sleep "$settle"
# The thermal thread by its name; unnamed threads: main starts the scenario, application and
# thermal threads in this order, so it is the fourth task.
thermal=$(grep -lx vorn /proc/"$pid"/task/*/comm 2>/dev/null | head -n 1 | xargs -r dirname || true)
[ -n "$thermal" ] || thermal=/proc/$pid/task/$(ls /proc/"$pid"/task | sort -n | sed -n 4p)
sw0=$(switches /proc/"$pid"/task/*/status) th0=$(switches "$thermal/status") tv0=$(voluntary "$thermal/status")
cpu0=$(cpu_ticks) rss0=$(rollup Rss)
sleep "$span"
sw1=$(switches /proc/"$pid"/task/*/status) th1=$(switches "$thermal/status") tv1=$(voluntary "$thermal/status")
cpu1=$(cpu_ticks)
hz=$(getconf CLK_TCK)
periods=$(awk -v s="$span" -v p="$period" 'BEGIN { print s / p }')

echo "idle span:           ${span} s on tmpfs (time scale 1, polling every ${period} s)"
echo "threads:             $(ls /proc/"$pid"/task | wc -l): $(cat /proc/"$pid"/task/*/comm | sort | uniq -c | awk '{ printf "%s%s", sep, ($1 > 1 ? $1 "x " : "") $2; sep = ", " }')"
echo "wakeups:             $((sw1 - sw0)) context switches ($(awk -v n=$((sw1 - sw0)) -v s="$span" 'BEGIN { printf "%.2f", n / s }') per s)"
per_period() { awk -v n="$1" -v p="$periods" 'BEGIN { printf "%.2f", n / p }'; }
echo "thermal thread:      $(per_period $((th1 - th0))) context switches per polling period, $(per_period $((tv1 - tv0))) of them voluntary ($(cat "$thermal/comm"))"
echo "cpu time:            $(awk -v t=$((cpu1 - cpu0)) -v hz="$hz" 'BEGIN { printf "%.3f", t / hz }') s (utime+stime)"
echo "memory:              Rss ${rss0} kB -> $(rollup Rss) kB, Pss $(rollup Pss) kB, Private_Dirty $(rollup Private_Dirty) kB"
