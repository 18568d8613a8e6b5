#!/usr/bin/env python3
"""Runs a real-host check so that a stuck or crashed program explains itself in the log.

  watchdog.py run [--limit S] [--quiet S] [--name NAME] -- COMMAND [ARGS...]
      Runs COMMAND in a process group of its own and passes its output (stdout and stderr)
      through. If COMMAND runs longer than S seconds (--limit), or prints nothing for S
      seconds (--quiet), every process of the group gets its backtraces printed by gdb and
      the whole group is stopped (exit status 124). Whatever COMMAND leaves running when it
      ends is stopped the same way. A TERM, INT or HUP to the watchdog stops the group too.

  watchdog.py backtrace PID...
      Prints the backtraces of every thread of each PID (what `run` does before stopping a
      process), for checks that stop their own programs.

A group rather than single PIDs is stopped because a program under `timeout`, or any
child that outlives its parent, would otherwise be left running (stopping `timeout`
alone leaves jalv behind). Every wait here is bounded, gdb included.
"""

import argparse
import os
import selectors
import signal
import subprocess
import sys
import time

GDB_LIMIT = 60      # seconds gdb may take for one process
GRACE = 5           # seconds between TERM and KILL


def log(text):
    print(f"watchdog: {text}", flush=True)


def describe(pid):
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            words = f.read().rstrip(b"\0").split(b"\0")
        return " ".join(w.decode(errors="replace") for w in words)[:200] or "?"
    except OSError:
        return "(gone)"


def backtrace(pid):
    """Prints every thread's backtrace of one process with gdb, within GDB_LIMIT seconds."""
    log(f"backtraces of process {pid} ({describe(pid)}):")
    sys.stdout.flush()
    try:
        subprocess.run(["gdb", "-batch", "-nx", "-ex", "set pagination off", "-ex", "thread apply all bt",
                        "-p", str(pid)],
                       stdin=subprocess.DEVNULL, stdout=sys.stdout, stderr=subprocess.STDOUT,
                       timeout=GDB_LIMIT, check=False)
    except subprocess.TimeoutExpired:
        log(f"gdb took more than {GDB_LIMIT} s on process {pid}; going on without its backtraces")
    except FileNotFoundError:
        log("gdb is missing (scripts/setup installs it); no backtraces")
    sys.stdout.flush()


def group_members(pgid):
    """The processes of a process group and everything they started (a program run under
    `timeout` leads a group of its own), oldest first, this one left out."""
    table = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit() or int(entry) == os.getpid():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        # The fields after the command name (which may hold spaces) start at state.
        fields = stat[stat.rfind(")") + 2:].split()
        if len(fields) > 19 and fields[0] != "Z":
            table[int(entry)] = (int(fields[1]), int(fields[2]), int(fields[19]))
    members = {pid for pid, (_, group, _) in table.items() if group == pgid}
    grown = True
    while grown:
        children = {pid for pid, (parent, _, _) in table.items() if parent in members} - members
        members |= children
        grown = bool(children)
    return [pid for _, pid in sorted((table[pid][2], pid) for pid in members)]


def signal_all(pgid, members, signum):
    """Signals the group and every member outside it."""
    try:
        os.killpg(pgid, signum)
    except ProcessLookupError:
        pass
    for pid in members:
        try:
            os.kill(pid, signum)
        except ProcessLookupError:
            pass


def stop_group(pgid, explain):
    """Backtraces every member first if asked, then TERM, and KILL what is left after GRACE s."""
    members = group_members(pgid)
    if not members:
        return
    if explain:
        for pid in members:
            backtrace(pid)
    log(f"stopping process group {pgid}: " + ", ".join(f"{pid} ({describe(pid)[:60]})" for pid in members))
    signal_all(pgid, members, signal.SIGTERM)
    deadline = time.monotonic() + GRACE
    while time.monotonic() < deadline and group_members(pgid):
        time.sleep(0.1)
    left = group_members(pgid)
    if left:
        log(f"still running after {GRACE} s, killed: " + ", ".join(str(pid) for pid in left))
        signal_all(pgid, left, signal.SIGKILL)


def run(command, limit=None, quiet=None, name=None, on_line=None, env=None, cwd=None, echo=True):
    """Runs COMMAND as described in the module's help and returns its exit status.

    on_line, if given, is called with every line of output (without its end of line); if it
    returns True, the command has done all that was wanted of it and is stopped there, with
    everything it started, without waiting for it to exit (status 0).
    The status is 124 when the watchdog stopped a stuck command, and 128 + N when the command
    died of signal N (as a shell reports it).
    """
    name = name or os.path.basename(command[0])
    start = time.monotonic()
    proc = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                            start_new_session=True, env=env, cwd=cwd)
    pgid = proc.pid

    def on_signal(signum, _frame):
        log(f"{name}: got signal {signum}; stopping what it started")
        stop_group(pgid, explain=True)
        sys.exit(128 + signum)

    previous = {s: signal.signal(s, on_signal) for s in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP)}
    selector = selectors.DefaultSelector()
    selector.register(proc.stdout, selectors.EVENT_READ)
    pending = b""
    last_output = start
    stuck = None
    finished = False
    open_pipe = True
    ended = None
    try:
        while True:
            if open_pipe:
                for _key, _mask in selector.select(timeout=0.25):
                    chunk = os.read(proc.stdout.fileno(), 65536)
                    if not chunk:
                        open_pipe = False
                        selector.unregister(proc.stdout)
                        break
                    last_output = time.monotonic()
                    pending += chunk
                    *lines, pending = pending.split(b"\n")
                    for raw in lines:
                        line = raw.decode(errors="replace")
                        if echo:
                            print(line, flush=True)
                        if on_line and on_line(line):
                            finished = True
            else:
                time.sleep(0.1)
            now = time.monotonic()
            if finished:
                break
            if proc.poll() is not None:
                # Output still on its way is read for up to a second, then the rest is left.
                ended = ended or now
                if open_pipe and now - ended < 1.0:
                    continue
                break
            if limit is not None and now - start > limit:
                stuck = f"still running after {limit:.0f} s"
            elif quiet is not None and now - last_output > quiet:
                stuck = f"no output for {quiet:.0f} s"
            if stuck:
                break
        if pending:
            line = pending.decode(errors="replace")
            if echo:
                print(line, flush=True)
            if on_line:
                on_line(line)
        if finished:
            log(f"{name}: done; stopping it without waiting for it to exit")
            stop_group(pgid, explain=False)
            proc.wait()
            return 0
        if stuck:
            log(f"{name}: {stuck}; taking the backtraces of every process it started")
            stop_group(pgid, explain=True)
            proc.wait()
            return 124
        status = proc.returncode
        left = group_members(pgid)
        if left:
            log(f"{name} ended (status {status}) but left {len(left)} process(es) running")
            stop_group(pgid, explain=True)
        return 128 - status if status < 0 else status
    finally:
        selector.close()
        proc.stdout.close()
        for s, handler in previous.items():
            signal.signal(s, handler)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = parser.add_subparsers(dest="action", required=True)
    r = sub.add_parser("run")
    r.add_argument("--limit", type=float)
    r.add_argument("--quiet", type=float)
    r.add_argument("--name")
    r.add_argument("command", nargs=argparse.REMAINDER)
    b = sub.add_parser("backtrace")
    b.add_argument("pids", nargs="+", type=int)
    args = parser.parse_args()
    if args.action == "backtrace":
        for pid in args.pids:
            backtrace(pid)
        return 0
    command = args.command[1:] if args.command[:1] == ["--"] else args.command
    if not command:
        parser.error("no command to run")
    return run(command, limit=args.limit, quiet=args.quiet, name=args.name)


if __name__ == "__main__":
    sys.exit(main())
