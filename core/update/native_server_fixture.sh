#!/bin/bash
# Starts (start) or ends (stop) the native test release server (tools/sk-update-server) on 127.0.0.1 for
# the Windows download test, which runs under wine and reads what is left in STATE:
# url.txt and installer.bin, or skipped.txt saying why there is no server.
set -u
what=$1 state=$2 server=$3 seed=$4
case "$what" in
  start)
    rm -rf "$state"
    mkdir -p "$state" || exit 1
    if [ ! -x "$server" ]; then
      echo "the native $server is not built" > "$state/skipped.txt"
      exit 0
    fi
    head -c 70000 /dev/urandom > "$state/installer.bin" || exit 1
    "$server" --seed "$seed" --installer "$state/installer.bin" --platform windows-x86_64 \
      > "$state/url.out" 2> "$state/server.log" &
    echo $! > "$state/pid"
    # It prints its address once it listens.
    for _ in $(seq 1 200); do
      if [ -s "$state/url.out" ]; then
        head -n 1 "$state/url.out" > "$state/url.txt"
        exit 0
      fi
      kill -0 "$(cat "$state/pid")" 2>/dev/null || break
      sleep 0.05
    done
    echo "the test release server did not start: $(cat "$state/server.log")" >&2
    kill "$(cat "$state/pid")" 2>/dev/null
    exit 1
    ;;
  stop)
    if [ -f "$state/pid" ]; then
      pid=$(cat "$state/pid")
      kill "$pid" 2>/dev/null
      while kill -0 "$pid" 2>/dev/null; do sleep 0.05; done
    fi
    rm -rf "$state"
    ;;
  *) exit 2 ;;
esac
