#!/usr/bin/env bash
# Runs a shell command in a real 80x25 terminal (a window of a tmux server
# kept for the measurements) and returns when it has ended.
#   bench/interm.sh start | stop | 'COMMAND'
set -euo pipefail
sock=virazap-bench
case "$1" in
    start) tmux -L $sock new-session -d -s keep -x 80 -y 25 ;;
    stop) tmux -L $sock kill-server 2>/dev/null || true ;;
    *) tmux -L $sock new-window -d "$1; tmux -L $sock wait-for -S ran"
       tmux -L $sock wait-for ran ;;
esac
