# What the real-host checks share, sourced by each: a private dummy JACK server, programs
# started under their own time limits and stopped by their PIDs on every way out, a burst
# loop played into the host under test, and a recording of it while the JACK transport
# rolls, judged by burst_repeats.py.
#
# The sourcing script sets `name` (for messages) and `work` (where the input, the recording
# and the logs go), calls session_start, then the steps below. Runs as any user, root
# included, with no audio hardware and no session bus: the server is a private,
# non-realtime one with its own name.

rate=48000
period=512
roll_seconds=12   # of JACK time: a loaded machine runs the dummy clock slow, not short
roll_deadline=100 # wall-clock seconds the roll may take at most
loop_ms=2000
ceiling=200       # seconds any one program may live

session_here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
pids=()
held=()   # file descriptors of FIFOs this script holds open for its programs' inputs
keep_work=1
status=1

say() { echo "$name: $*"; }

# Usage: session_require program...
session_require() {
  local tool
  for tool in "$@"; do
    command -v "$tool" >/dev/null || { say "$tool is missing (scripts/setup installs it)"; exit 1; }
  done
}

session_cleanup() {
  # Closing the held-open inputs lets the programs reading them end by themselves; then
  # every program still running is stopped by its own PID, politely first, and one that
  # does not stop shows where it hangs before it is killed with its process group (each
  # program's `timeout` leads a group of its own).
  local fd pid i child
  for fd in "${held[@]}"; do exec {fd}>&-; done
  # Clients go before the server, last started first. The server (started first) gets
  # longer: with --sync it waits out its client timeout for each client that went away
  # without closing its connection.
  local grace
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    pid=${pids[i]}
    grace=$([ "$i" -eq 0 ] && echo 200 || echo 50) # tenths of a second
    kill -TERM "$pid" 2>/dev/null || true
    for _ in $(seq "$grace"); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    if kill -0 "$pid" 2>/dev/null; then
      say "PID $pid did not stop; its threads:"
      for child in $(pgrep -P "$pid") "$pid"; do
        timeout 30 gdb -batch -ex 'thread apply all bt' -p "$child" 2>&1 | grep -E '^(Thread|#)' | head -n 60 || true
      done
      kill -KILL -- "-$pid" 2>/dev/null || true
    fi
    wait "$pid" 2>/dev/null || true
  done
  # A server or client that had to be killed leaves its semaphores behind.
  rm -f /dev/shm/jack_sem.*_"${server}"_* 2>/dev/null || true
  if [ "$status" -ne 0 ]; then
    for log in "$work"/*.log; do
      [ -f "$log" ] || continue
      echo "---- $(basename "$log") (last lines)"
      tail -n 25 "$log" | tr '\r' '\n' | tail -n 25
    done
  fi
  if [ "$keep_work" -eq 0 ]; then rm -rf "$work"; fi
}

# Makes the work folder (a temporary one if $work is empty), the burst loop and the traps.
session_start() {
  if [ -z "$work" ]; then
    work=$(mktemp -d "${TMPDIR:-/tmp}/crestlow-realhost.XXXXXX")
    keep_work=0
  fi
  mkdir -p "$work"
  rm -f "$work"/{capture.wav,*.log,*.in}
  server="crestlow-check-$$"
  export JACK_DEFAULT_SERVER=$server JACK_NO_START_SERVER=1
  trap session_cleanup EXIT
  trap 'exit 1' INT TERM HUP
  python3 "$session_here/burst_repeats.py" make "$work/input.wav" --rate $rate --period-ms $loop_ms
}

# Starts a program in the background under its own time limit and remembers its PID.
# Usage: launch LOG INPUT program args...
launch() {
  local log=$1 input=$2
  shift 2
  (
    # The held-open inputs stay with this script, so that closing them reaches the reader.
    for fd in "${held[@]}"; do exec {fd}>&-; done
    # Past the cleanup's grace, so that a program that will not stop is seen before it is killed.
    exec timeout -k 30 "$ceiling" "$@" <"$input" >"$log" 2>&1
  ) &
  pids+=($!)
}

# Makes a FIFO in the work folder and holds it open, so that the program reading it waits
# for input instead of ending. Usage: hold_open NAME (then launch LOG "$work/NAME" ...)
hold_open() {
  local fd
  mkfifo "$work/$1"
  exec {fd}<>"$work/$1"
  held+=("$fd")
}

# Waits up to $1 seconds for `jack_lsp` to list a port matching $2.
wait_for_port() {
  local deadline=$((SECONDS + $1))
  until timeout 5 jack_lsp 2>/dev/null | grep -q -- "$2"; do
    [ $SECONDS -lt $deadline ] || { say "no port $2 after $1 s"; return 1; }
    sleep 0.2
  done
}

start_server() {
  local try pid
  for try in 1 2; do
    say "starting a dummy JACK server '$server' ($rate Hz, $period frames), try $try"
    launch "$work/jackd-$try.log" /dev/null jackd --name "$server" --no-realtime --sync --timeout 4000 \
      -d dummy --rate $rate --period $period
    timeout 20 jack_wait --wait --timeout 15 >/dev/null 2>&1 && return 0
    # A loaded machine can fail the server's start ("JackMessageBuffer::Create cannot start
    # thread"): that gets one more try, once the first server is gone.
    say "the JACK server did not come up; its log:"
    tr '\r' '\n' <"$work/jackd-$try.log" | tail -n 25
    pid=${pids[-1]}
    if kill -0 "$pid" 2>/dev/null; then
      for child in $(pgrep -P "$pid") "$pid"; do
        timeout 30 gdb -batch -ex 'thread apply all bt' -p "$child" 2>&1 | grep -E '^(Thread|#)' | head -n 60 || true
      done
      kill -KILL -- "-$pid" 2>/dev/null || true
    fi
    wait "$pid" 2>/dev/null || true
    unset 'pids[-1]'
    rm -f /dev/shm/jack_sem.*_"${server}"_* 2>/dev/null || true
  done
  say "the JACK server did not come up on the second try either"
  exit 1
}

# The audio ports of one client, in or out: client_audio_ports CLIENT input|output
client_audio_ports() {
  jack_lsp -p 2>/dev/null | awk -v client="$1:" -v dir="$2" '
    index($0, client) == 1 { port = $0; next }
    /properties:/ { if (port && index($0, dir)) print port; next }
    /^[^\t ]/ { port = "" }' | grep -v -i -e midi -e atom -e control -e event || true
}

# Plays the burst loop into the two ports given. Usage: play_into IN_LEFT IN_RIGHT
play_into() {
  hold_open play.in   # the player waits for Enter at the end
  launch "$work/play.log" "$work/play.in" sndfile-jackplay --loop=0 "$work/input.wav"
  wait_for_port 10 '^jackplay:out_2' || exit 1
  jack_connect jackplay:out_1 "$1"
  jack_connect jackplay:out_2 "$2"
}

# Sends one command to the JACK transport.
transport() {
  echo "$1" | timeout 10 jack_transport >>"$work/transport.log" 2>&1
}

# Records the player and the two ports given while the transport rolls for $roll_seconds
# of JACK time, into $work/capture.wav. Usage: record_roll OUT_LEFT OUT_RIGHT
record_roll() {
  launch "$work/capture.log" /dev/null stdbuf -oL jack_capture --jack-transport --no-stdin --disable-console \
    --format wav --bitdepth 32 --channels 4 \
    --port jackplay:out_1 --port jackplay:out_2 --port "$1" --port "$2" \
    "$work/capture.wav"
  local capture_pid=${pids[-1]} deadline=$((SECONDS + 15))
  until grep -q "Waiting for JackTransportRolling" "$work/capture.log" 2>/dev/null; do
    [ $SECONDS -lt $deadline ] || { say "jack_capture did not get ready"; exit 1; }
    sleep 0.2
  done

  say "rolling the transport for $roll_seconds s of JACK time"
  transport stop
  transport locate\ 0
  transport play
  # The recording grows by 16 bytes a frame (four 32-bit channels).
  deadline=$((SECONDS + roll_deadline))
  while [ "$(stat -c %s "$work/capture.wav" 2>/dev/null || echo 0)" -lt $((roll_seconds * rate * 16)) ]; do
    [ $SECONDS -lt $deadline ] || { say "the recording is still short after $roll_deadline s; stopping anyway"; break; }
    kill -0 "$capture_pid" 2>/dev/null || { say "jack_capture ended while the transport rolled"; exit 1; }
    sleep 0.25
  done
  transport stop

  deadline=$((SECONDS + 30))
  while kill -0 "$capture_pid" 2>/dev/null; do
    [ $SECONDS -lt $deadline ] || { say "jack_capture did not finish after the transport stopped"; exit 1; }
    sleep 0.2
  done
  wait "$capture_pid" || { say "jack_capture failed"; exit 1; }
  [ -s "$work/capture.wav" ] || { say "nothing was recorded"; exit 1; }
  grep -i "x-run" "$work/capture.log" || true
}

# Judges the recording; sets status 0 when every burst came back as it should.
# Usage: judge_repeats TIME_MS FEEDBACK_DB MIN_BURSTS
judge_repeats() {
  if python3 "$session_here/burst_repeats.py" check "$work/capture.wav" --time-ms "$1" \
       --feedback-db "$2" --tolerance $period --min-bursts "$3"; then
    status=0
  fi
}
