#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs a multiplication drill at typed limit 70000 in a tmux pane and prints how long each problem
# took to come (the clock-paced draws) and how much processor time the trainer used meanwhile.
# Usage: bench/multiplication-wait.sh [path/to/zifferkauz]
set -euo pipefail
binary=${1:-"$(dirname "$0")/../build/release/zifferkauz"}
binary=$(realpath "$binary")
socket="zk-bench-$$"
tmux() { command env LC_ALL=C.UTF-8 tmux -u -f /dev/null -L "$socket" "$@"; }
trap 'tmux kill-server 2>/dev/null || true' EXIT

tmux new-session -d -x 80 -y 25 -s bench "$binary; sleep 600"
row() { tmux capture-pane -p -t bench | sed -n "${1}p"; }
wait_row() {  # row, pattern
    until row "$1" | grep -qE "$2"; do sleep 0.005; done
}
now() { date +%s.%N; }
calc() { awk "BEGIN { printf \"%.6f\", $1 }"; }  # floating-point arithmetic without bc

wait_row 14 '^Deine Wahl:'
pid=$(pgrep -P "$(tmux display -p -t bench '#{pane_pid}')" -x zifferkauz)
ticks=$(getconf CLK_TCK)
cpu() { awk -v t="$ticks" '{ printf "%.3f", ($14 + $15) / t }' "/proc/$pid/stat"; }

tmux send-keys -t bench 4 Enter
wait_row 4 '^Wie hoch'
tmux send-keys -t bench 70000 Enter
start_cpu=$(cpu)
total_wall=0
begin=$(now)
for n in 1 2 3 4 5 6; do
    wait_row 5 '^Was gibt [0-9]+X[0-9]+$'
    end=$(now)
    wall=$(calc "$end - $begin")
    total_wall=$(calc "$total_wall + $wall")
    printf 'problem %d: %-22s came after %6.2f s\n' "$n" "$(row 5 | sed 's/Was gibt //')" "$wall"
    # The answer's echo first, then Enter: the next problem is timed from there.
    tmux send-keys -t bench 0
    wait_row 6 '^0$'
    tmux send-keys -t bench Enter
    begin=$(now)
    if ((n < 6)); then wait_row 6 '^$'; fi
done
end_cpu=$(cpu)
wait_row 8 '^\(\(ENTER\)\)' 
used=$(calc "$end_cpu - $start_cpu")
printf 'wall time of the six waits: %.2f s (%.2f s a problem)\n' "$total_wall" "$(calc "$total_wall / 6")"
printf 'processor time used by the trainer: %.3f s (%.3f%% of the wall time)\n' "$used" \
    "$(calc "100 * $used / $total_wall")"
tmux send-keys -t bench Enter 6 Enter
