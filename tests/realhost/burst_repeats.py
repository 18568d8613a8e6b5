#!/usr/bin/env python3
"""The audio side of the real-host check: writes the input, and judges the capture.

  burst_repeats.py make INPUT.wav --rate 48000 --period-ms 2000
      A loop of PERIOD_MS milliseconds that starts with a 50 ms harmonic burst.

  burst_repeats.py check CAPTURE.wav --time-ms 400 --feedback-db -12 --tolerance 512 --min-bursts 4
      CAPTURE.wav holds four channels from one JACK recording: the two channels played
      into the plug-in, then the plug-in's two outputs, recorded only while the transport
      rolled. With the mix at 100 % the output is the wet signal alone, so for every input
      burst: nothing at the burst itself (a stopped engine would pass the dry input), the
      first repeat TIME_MS later and FEEDBACK_DB below it, the second one TIME_MS after
      that and FEEDBACK_DB lower again, each within TOLERANCE frames of its time.

  burst_repeats.py check-mixed EXPORT.wav --time-ms 375 --pitch 7 --burst-hz 660 --tolerance 256
      EXPORT.wav holds a plug-in's output (any number of channels, summed) for one sine burst
      of BURST_HZ at the mix a preset sets: the dry burst first, then repeat k TIME_MS * k
      later (within TOLERANCE frames) and shifted by PITCH * k semitones (within 30 cents),
      for the first two repeats.

Only the standard library is used, so the check runs wherever python3 does.
"""

import argparse
import array
import math
import struct
import sys
import wave

WINDOW_MS = 1.0  # envelope resolution
BURST_MS = 50.0


def make_input(path, rate, period_ms):
    frames = int(rate * period_ms / 1000.0)
    burst = int(rate * BURST_MS / 1000.0)
    fade = int(rate * 0.002)
    f0 = 220.0
    harmonics = max(1, int(rate * 0.25 / f0))
    samples = array.array("h", bytes(4 * frames))
    for i in range(burst):
        v = sum(math.sin(2.0 * math.pi * f0 * h * i / rate) / h for h in range(1, harmonics + 1))
        ramp = min(1.0, i / fade, (burst - 1 - i) / fade)
        s = int(32767 * 0.5 * 0.55 * v * ramp)
        samples[2 * i] = samples[2 * i + 1] = max(-32767, min(32767, s))
    if sys.byteorder != "little":
        samples.byteswap()
    with wave.open(path, "wb") as w:
        w.setnchannels(2)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(samples.tobytes())


def read_channels(path):
    """Rate and channels of a WAV file: 16- or 32-bit integer or 32-bit float samples, in a
    plain or an extensible header (JACK recorders and DAW exports write either)."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:4] != b"RIFF" or data[8:12] != b"WAVE":
        sys.exit(f"{path} is not a WAV file")
    fmt, raw, pos = None, None, 12
    while pos + 8 <= len(data):
        chunk, size = data[pos:pos + 4], struct.unpack("<I", data[pos + 4:pos + 8])[0]
        body = data[pos + 8:pos + 8 + size]
        if chunk == b"fmt ":
            fmt = body
        elif chunk == b"data":
            raw = body
        pos += 8 + size + (size & 1)
    if fmt is None or raw is None:
        sys.exit(f"{path} has no format or no data")
    tag, channels, rate = struct.unpack("<HHI", fmt[:8])
    width = struct.unpack("<H", fmt[14:16])[0] // 8
    if tag == 0xFFFE and len(fmt) >= 26:  # extensible: the real tag starts the sub-format
        tag = struct.unpack("<H", fmt[24:26])[0]
    if tag == 3 and width == 4:
        samples, scale = array.array("f"), 1.0
    elif tag == 1 and width == 2:
        samples, scale = array.array("h"), 32768.0
    elif tag == 1 and width == 4:
        samples, scale = array.array("i"), 2147483648.0
    else:
        sys.exit(f"unsupported sample format {tag} ({8 * width} bits) in {path}")
    samples.frombytes(raw[:len(raw) - len(raw) % samples.itemsize])
    if sys.byteorder != "little":
        samples.byteswap()
    return rate, [[x / scale for x in samples[ch::channels]] for ch in range(channels)]


def envelope(x, hop):
    """Mean energy of each hop-long window."""
    return [sum(v * v for v in x[i:i + hop]) / hop for i in range(0, len(x) - hop + 1, hop)]


def db(energy):
    return 10.0 * math.log10(energy + 1e-20)


def input_bursts(env, hop, quiet_windows):
    """Windows where the input rises out of a quiet stretch: the start of each burst."""
    threshold = 0.05 * max(env)
    starts = []
    for i in range(quiet_windows, len(env)):
        if env[i] >= threshold and all(e < threshold for e in env[i - quiet_windows:i]):
            starts.append(i)
    return starts


def best_lag(template, env, base, lo, hi):
    """The lag in [lo, hi) at which env, read from base + lag, looks most like template."""
    best, best_score = None, 0.0
    for lag in range(lo, hi):
        segment = env[base + lag:base + lag + len(template)]
        if base + lag < 0 or len(segment) < len(template):
            continue
        norm = math.sqrt(sum(v * v for v in segment))
        if norm > 0.0:
            score = sum(a * b for a, b in zip(template, segment)) / norm
            if best is None or score > best_score:
                best, best_score = lag, score
    return best


def check(path, time_ms, feedback_db, tolerance, min_bursts):
    rate, channels = read_channels(path)
    if len(channels) != 4:
        sys.exit(f"expected 4 channels in {path}, found {len(channels)}")
    hop = max(1, int(rate * WINDOW_MS / 1000.0))
    delay = int(round(time_ms / WINDOW_MS))  # in windows
    margin = 10  # windows of context either side of a burst
    burst_windows = int(BURST_MS / WINDOW_MS)
    envs = [envelope(x, hop) for x in channels]
    amps = [[math.sqrt(e) for e in env] for env in envs]
    length = len(envs[0])
    print(f"capture: {len(channels[0])} frames at {rate} Hz ({len(channels[0]) / rate:.2f} s while rolling)")

    starts = input_bursts(envs[0], hop, quiet_windows=20)
    failures = []
    checked = 0
    for start in starts:
        if start + 2 * delay + burst_windows > length:
            continue  # the transport stopped before its repeats were due
        checked += 1
        level_in = max(envs[0][start:start + burst_windows])
        template = amps[0][start - margin:start + burst_windows + margin]
        for out in (2, 3):
            side = "left" if out == 2 else "right"
            dry = max(envs[out][start:start + burst_windows])
            if db(dry) > db(level_in) - 30.0:
                failures.append(f"burst at {start * hop}: {side} output at the burst itself is {db(dry) - db(level_in):.1f} dB (the engine did not run)")
            for k in (1, 2):
                # The repeat is found by matching the input's envelope against the output's,
                # which times the whole burst rather than an attack the shifter softens.
                expected = k * delay
                lag = best_lag(template, amps[out], start - margin, int(expected - delay / 2), int(expected + delay / 2))
                if lag is None:
                    failures.append(f"burst at {start * hop}: no repeat {k} on the {side}")
                    continue
                error = (lag - expected) * hop
                level = max(envs[out][start + lag:start + lag + burst_windows])
                relative = db(level) - db(level_in)
                print(f"burst at frame {start * hop:7d}, {side:5s} repeat {k}: {error:+6.0f} frames, {relative:6.1f} dB")
                if abs(error) > tolerance:
                    failures.append(f"burst at {start * hop}: {side} repeat {k} is {error:+.0f} frames off (tolerance {tolerance})")
                if abs(relative - k * feedback_db) > 3.0 * k:
                    failures.append(f"burst at {start * hop}: {side} repeat {k} at {relative:.1f} dB, expected {k * feedback_db:.1f}")

    if checked < min_bursts:
        failures.append(f"only {checked} bursts with room for their repeats were captured, expected at least {min_bursts}")
    for f in failures:
        print("FAIL:", f)
    print(f"{checked} bursts checked, {len(failures)} failures")
    return 1 if failures else 0


def frequency(x, rate):
    """The frequency of a steady tone from its rising zero crossings, placed between samples."""
    crossings = [i + x[i] / (x[i] - x[i + 1]) for i in range(len(x) - 1) if x[i] < 0.0 <= x[i + 1]]
    if len(crossings) < 3:
        return None
    return (len(crossings) - 1) * rate / (crossings[-1] - crossings[0])


def check_mixed(path, time_ms, pitch, burst_hz, tolerance, repeats=2, channel=None):
    """Judges an export as the module's help says (CHANNEL alone if given, else the sum of
    all); returns the number of failures."""
    rate, channels = read_channels(path)
    mono = channels[channel] if channel is not None else [sum(frame) for frame in zip(*channels)]
    hop = max(1, int(rate * WINDOW_MS / 1000.0))
    delay = int(round(time_ms / WINDOW_MS))
    margin = 10
    burst_windows = int(BURST_MS / WINDOW_MS)
    env = envelope(mono, hop)
    amps = [math.sqrt(e) for e in env]
    starts = input_bursts(env, hop, quiet_windows=20)
    print(f"{path}{'' if channel is None else f' channel {channel + 1}'}: {len(mono)} frames at {rate} Hz")
    if not starts:
        print("FAIL: no burst in the export")
        return 1
    dry = starts[0]
    level_dry = max(env[dry:dry + burst_windows])
    template = amps[dry - margin:dry + burst_windows + margin]
    failures = []
    for k in range(1, repeats + 1):
        expected = k * delay
        if dry + expected + burst_windows > len(env):
            failures.append(f"the export ends before repeat {k}")
            continue
        lag = best_lag(template, amps, dry - margin, int(expected - delay / 2), int(expected + delay / 2))
        if lag is None:
            failures.append(f"no repeat {k}")
            continue
        error = (lag - expected) * hop
        relative = db(max(env[dry + lag:dry + lag + burst_windows])) - db(level_dry)
        # The steady middle of the repeat, clear of its fades.
        first = (dry + lag) * hop + int(0.015 * rate)
        measured = frequency(mono[first:first + int(0.04 * rate)], rate)
        wanted = burst_hz * 2.0 ** (k * pitch / 12.0)
        cents = 1200.0 * math.log2(measured / wanted) if measured else float("nan")
        print(f"repeat {k}: {error:+5.0f} frames from {k} x {time_ms:g} ms, {relative:6.1f} dB against the dry burst, "
              f"{measured or 0.0:7.1f} Hz for {wanted:7.1f} Hz ({cents:+.0f} cents)")
        if abs(error) > tolerance:
            failures.append(f"repeat {k} is {error:+.0f} frames off (tolerance {tolerance})")
        if relative < -40.0:
            failures.append(f"repeat {k} is {relative:.1f} dB below the dry burst")
        if not measured or abs(cents) > 30.0:
            failures.append(f"repeat {k} is not at {k * pitch:+g} semitones ({cents:+.0f} cents off)")
    for f in failures:
        print("FAIL:", f)
    return len(failures)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = parser.add_subparsers(dest="command", required=True)
    make = sub.add_parser("make")
    make.add_argument("path")
    make.add_argument("--rate", type=int, default=48000)
    make.add_argument("--period-ms", type=float, default=2000.0)
    chk = sub.add_parser("check")
    chk.add_argument("path")
    chk.add_argument("--time-ms", type=float, required=True)
    chk.add_argument("--feedback-db", type=float, required=True)
    chk.add_argument("--tolerance", type=int, required=True)
    chk.add_argument("--min-bursts", type=int, default=1)
    mixed = sub.add_parser("check-mixed")
    mixed.add_argument("path")
    mixed.add_argument("--time-ms", type=float, required=True)
    mixed.add_argument("--pitch", type=float, required=True)
    mixed.add_argument("--burst-hz", type=float, required=True)
    mixed.add_argument("--tolerance", type=int, required=True)
    args = parser.parse_args()
    if args.command == "check-mixed":
        return 1 if check_mixed(args.path, args.time_ms, args.pitch, args.burst_hz, args.tolerance) else 0
    if args.command == "make":
        make_input(args.path, args.rate, args.period_ms)
        return 0
    return check(args.path, args.time_ms, args.feedback_db, args.tolerance, args.min_bursts)


if __name__ == "__main__":
    sys.exit(main())
