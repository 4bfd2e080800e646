#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The multiplication wait, old and new side by side: two panes of one tmux window take the same
# keys at the same moment (synchronized panes), so both programs read the clock in the same
# hundredth and should show the same problems at the same moments. For each problem it prints
# what each program showed and how long after the Enter, the wakes (voluntary context switches,
# the Enter's own among them) and the processor time (the scheduler's count) of each; then the
# totals, and how long the search ahead takes between two glances at the keys.
# Usage: bench/multiplication-wait.sh [--old PATH] [--limit N] [new binary]
#   The new binary is the release build by default. The old one is built from the commit before
#   the wait searched ahead, from git into a scratch folder, unless --old names a binary.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/.." && pwd)
old=""
limit=70000
while (($#)); do
    case $1 in
        --old) old=$2; shift 2 ;;
        --limit) limit=$2; shift 2 ;;
        *) break ;;
    esac
done
new=$(realpath "${1:-$repo/build/release/zifferkauz}")
scratch=$(mktemp -d)
socket="zk-bench-$$"
tmux() { command env LC_ALL=C.UTF-8 tmux -u -f /dev/null -L "$socket" "$@"; }
trap 'tmux kill-server 2>/dev/null || true; rm -rf "$scratch"' EXIT

if [[ -z $old ]]; then
    # The commit that took the paced wait out is the last one to change how often problems.cpp
    # says waitPast(seeded); the one before it has the old wait.
    change=$(git -C "$repo" log -1 --format=%H -S'waitPast(seeded)' -- drills/problems.cpp)
    echo "building the old wait from ${change:0:12}^ in $scratch ..."
    mkdir "$scratch/src"
    git -C "$repo" archive "$change^" | tar -x -C "$scratch/src"
    cmake -S "$scratch/src" -B "$scratch/build" -DCMAKE_BUILD_TYPE=Release \
        -DZIFFERKAUZ_TESTS=OFF >/dev/null
    cmake --build "$scratch/build" --target zifferkauz -j 4 >/dev/null
    old=$scratch/build/zifferkauz
fi
old=$(realpath "$old")

# The search's steps, timed in a program of their own built with the trainer's flags.
c++ -std=c++20 -Os -fno-exceptions -fno-rtti -I"$repo" -o "$scratch/search-steps" \
    "$here/search-steps.cpp" "$repo/drills/problems.cpp" "$repo/drills/random_source.cpp"

# Two panes of 80 columns each; `exec` makes each pane's process the program itself.
tmux new-session -d -x 161 -y 25 -s bench "exec $old"
tmux split-window -h -t bench "exec $new"
tmux set-option -w -t bench synchronize-panes on
mapfile -t pids < <(tmux list-panes -t bench -F '#{pane_pid}')
names=(old new)

row() { tmux capture-pane -p -t "bench.$1" | sed -n "${2}p"; }
now() { date +%s%N; }
wakes() { awk '/^voluntary_ctxt_switches/ { print $2 }' "/proc/$1/status"; }
cpu() { awk '{ print $1 }' "/proc/$1/schedstat"; }
# Waits until row $2 matches $3, and row 6 matches $4, in both panes; notes when each pane first
# did, in ms since $1.
declare -a seen_at
wait_both() {
    local since=$1 r=$2 pattern=$3 shown=(0 0) p
    while ((shown[0] == 0 || shown[1] == 0)); do
        for p in 0 1; do
            if ((shown[p] == 0)) && row "$p" "$r" | grep -qE "$pattern" &&
                row "$p" 6 | grep -qE "$4"; then
                shown[p]=1
                seen_at[p]=$((($(now) - since) / 1000000))
            fi
        done
        sleep 0.005
    done
}

wait_both "$(now)" 14 '^Deine Wahl:' ''
tmux send-keys -t bench 4 Enter
wait_both "$(now)" 4 '^Wie hoch' ''
tmux send-keys -t bench "$limit"
wait_both "$(now)" 5 "^$limit\$" ''
declare -a total_wakes=(0 0) total_cpu=(0 0) total_ms=(0 0)
same=0
printf '%-8s | %-24s %8s %6s %9s | %-24s %8s %6s %9s\n' "" "old: problem" "after" "wakes" "cpu" \
    "new: problem" "after" "wakes" "cpu"
for n in 1 2 3 4 5 6; do
    declare -a w0 c0 problem
    for p in 0 1; do w0[p]=$(wakes "${pids[p]}"); c0[p]=$(cpu "${pids[p]}"); done
    tmux send-keys -t bench Enter
    wait_both "$(now)" 5 '^Was gibt [0-9]+X[0-9]+$' '^$'
    line="problem $n"
    for p in 0 1; do
        problem[p]=$(row "$p" 5 | sed 's/Was gibt //')
        dw=$(($(wakes "${pids[p]}") - w0[p]))
        dc=$(($(cpu "${pids[p]}") - c0[p]))
        total_wakes[p]=$((total_wakes[p] + dw))
        total_cpu[p]=$((total_cpu[p] + dc))
        total_ms[p]=$((total_ms[p] + seen_at[p]))
        line+=$(printf ' | %-24s %6.2f s %6d %6.2f ms' "${problem[p]}" \
            "$(awk -v m="${seen_at[p]}" 'BEGIN { print m / 1000 }')" "$dw" \
            "$(awk -v c="$dc" 'BEGIN { print c / 1e6 }')")
    done
    [[ ${problem[0]} == "${problem[1]}" ]] && same=$((same + 1))
    echo "$line"
    # The answer: its echo first, then the Enter that the next problem is timed from.
    tmux send-keys -t bench 0
    wait_both "$(now)" 6 '^0$' ''
done
tmux send-keys -t bench Enter
echo
echo "the same problem in both: $same of 6 (each reads the clock for itself: a turn of a hundredth"
echo "between their two readings parts them, and after that they draw apart)"
for p in 0 1; do
    awk -v name="${names[p]}" -v w="${total_wakes[p]}" -v c="${total_cpu[p]}" \
        -v ms="${total_ms[p]}" 'BEGIN {
            printf "%s wait: %.2f s a problem, %.1f wakes a problem (the Enter included), %.3f ms of processor time a problem, %.4f%% of the wall time\n",
                name, ms / 6000, w / 6, c / 6e6, 100 * c / (ms * 1e6) }'
done
awk -v o="${total_cpu[0]}" -v n="${total_cpu[1]}" \
    'BEGIN { printf "processor time of the new wait: %.1f%% of the old one'"'"'s\n", 100 * n / o }'
echo
"$scratch/search-steps"
