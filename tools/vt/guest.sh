# SPDX-License-Identifier: GPL-3.0-or-later
# What the console check's host runs in the guest over the serial port: one command a line, its
# output, then a line "@@ STATUS". The trainer runs on tty1, the VT on the screen.

# Starts the trainer on tty1 as its controlling terminal, in a session of its own, and records
# the session (its process group) and the exit code. openvt returns once its child runs, so
# nothing here is a background job (whose SIGINT a shell would ignore).
start_trainer() {
    rm -f /tmp/trainer.rc /tmp/trainer.sid
    openvt -c 1 -- sh -c 'echo $$ >/tmp/trainer.sid
        exec 0<>/dev/tty1 1>&0 2>&0
        /zifferkauz
        echo $? >/tmp/trainer.rc.new && mv /tmp/trainer.rc.new /tmp/trainer.rc'
    while [ ! -s /tmp/trainer.sid ]; do usleep 10000; done
}

# Ends a session that a failed step left running (SIGTERM to its process group) and gives tty1
# the modes it had before, whatever the trainer left.
stop_trainer() {
    sid=$(cat /tmp/trainer.sid 2>/dev/null) || return 0
    kill -TERM -- "-$sid" 2>/dev/null
    while kill -0 -- "-$sid" 2>/dev/null; do usleep 10000; done
    [ -n "$1" ] && stty -F /dev/tty1 "$1"
    return 0
}

# The screen of tty1 as two reads that agree (a read can straddle a redraw): a line
# "S lines columns x y", the cells' code points in hex, and "R" with the exit code or "-".
snap() {
    while :; do
        dd if=/dev/vcsa1 bs=4 count=1 2>/dev/null >/tmp/h1
        cat /dev/vcsu1 >/tmp/s1
        dd if=/dev/vcsa1 bs=4 count=1 2>/dev/null >/tmp/h2
        cat /dev/vcsu1 >/tmp/s2
        cmp -s /tmp/h1 /tmp/h2 && cmp -s /tmp/s1 /tmp/s2 && break
    done
    echo "S $(od -An -v -tu1 /tmp/h1)"
    od -An -v -tx4 /tmp/s1
    echo "R $(cat /tmp/trainer.rc 2>/dev/null || echo -)"
}

serve() {
    echo "guest ready"
    while IFS= read -r line; do
        eval "$line" </dev/null 2>&1
        echo "@@ $?"
    done
}

# speakup, the console's screen reader, with its software synthesizer; what speakup sends to the
# synthesizer is read from /dev/softsynthu (as espeakup reads it) and kept in /tmp/synth.
speakup_start() {
    insmod /speakup/speakup.ko && insmod /speakup/speakup_soft.ko start=1 || return 1
    while [ ! -c /dev/softsynthu ]; do usleep 10000; done
    : >/tmp/synth
    cat /dev/softsynthu >>/tmp/synth </dev/null 2>/dev/null &
    # speakup drops what it is given until the reader has opened the device: say it until heard.
    until grep -qF "@@ready@@" /tmp/synth; do
        echo "@@ready@@" >/sys/accessibility/speakup/synth_direct
        usleep 50000
    done
}

# Sends a mark through speakup after whatever it has been given so far and waits until the
# reader has it, then prints what came from byte OFFSET up to the mark's end, in hex.
synth_mark() {
    mark="@@mark $1@@"
    echo "$mark" >/sys/accessibility/speakup/synth_direct
    tries=0
    until grep -qF "$mark" /tmp/synth; do
        tries=$((tries + 1))
        [ $tries -lt 3000 ] || return 1
        usleep 10000
    done
    tail -c +$(($2 + 1)) /tmp/synth | od -An -v -tx1
}

# Waits until speakup has said TEXT after byte OFFSET: what speakup's own keys make it say leaves
# no trace on the screen. A mark sent before the keys are all taken could be cut off by the next
# one, as a key cuts off speech.
synth_wait() {
    tries=0
    until tail -c +$(($1 + 1)) /tmp/synth | grep -qF "$2"; do
        tries=$((tries + 1))
        [ $tries -lt 3000 ] || return 1
        usleep 10000
    done
}

# Every setting speakup shows, file by file, to compare before and after a profile.
speakup_settings() {
    for f in /sys/accessibility/speakup/* /sys/accessibility/speakup/i18n/* \
        /sys/accessibility/speakup/soft/*; do
        [ -f "$f" ] || continue
        value=$(cat "$f" 2>/dev/null) || continue
        printf '== %s\n%s\n' "$f" "$value"
    done
}

# The lines of the profile FILE that speakup does not show as they set it, by their numbers: a
# table's entry as the line gives it, any other setting as the profile's last line for it.
profile_unapplied() {
    iconv -f UTF-8 -t ISO-8859-1 "$1" >/tmp/profile.latin1 || return 1
    tab=$(printf '\t')
    n=0
    while read -r name value; do
        n=$((n + 1))
        case $name in '' | '#'*) continue ;; esac
        case $name in
        i18n/*)
            grep -qxF "${value%% *}$tab${value#* }" "/sys/accessibility/speakup/$name" ||
                echo "$n"
            ;;
        *)
            last=$(awk -v n="$name" '$1 == n { v = $2 } END { print v }' /tmp/profile.latin1)
            [ "$(cat "/sys/accessibility/speakup/$name")" = "$last" ] || echo "$n"
            ;;
        esac
    done </tmp/profile.latin1
}

# brltty, the braille screen reader, with its TTY driver: the braille window of a display of 40
# cells drawn on row 1 of tty2, while brltty reviews tty1 (vt=1). brltty takes the display's keys
# from tty2's input, which is in front only while they are typed.
brltty_start() {
    rm -f /tmp/brltty.pid
    openvt -c 2 -- sh -c 'echo $$ >/tmp/brltty.pid
        exec /bin/brltty -n -q -N -b tt -d /dev/tty2 -B term=linux,columns=40 -s no -x lx \
            -X vt=1 -e >/tmp/brltty.log 2>&1'
    while [ ! -s /tmp/brltty.pid ]; do usleep 10000; done
}

brltty_stop() {
    pid=$(cat /tmp/brltty.pid 2>/dev/null) || return 0
    kill "$pid" 2>/dev/null
    while kill -0 "$pid" 2>/dev/null; do usleep 10000; done
    rm -f /tmp/brltty.pid
}

# The braille window: the first 40 cells of tty2, their code points in hex.
braille_window() {
    dd if=/dev/vcsu2 bs=160 count=1 2>/dev/null | od -An -v -tx4
}
