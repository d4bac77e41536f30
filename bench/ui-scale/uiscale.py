#!/usr/bin/env python3
"""The host's start with large data folders against an empty start.

Starts the real host (corvane_os) on a virtual display with the UI probe
preloaded, in a fresh home per start, and measures: the bridge's /health
answering, the first frame, the longest time the UI thread did not return to
its event loop (the probe's timer lateness, and the slowest /health answer)
and the host's memory. The cases and the empty start are interleaved in every
round; the report gives medians and minima and their ratios to the empty start.

Run inside the build root, after building corvane_os and bench_ui_probe:
  tools/buildroot.sh run python3 bench/ui-scale/uiscale.py [--rounds N] [--cases a,b,c,d]
"""
import argparse
import json
import os
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.request

from uiscalecases import CASES, make_case

HERE = os.path.dirname(os.path.abspath(__file__))
# The host opens on the staging deck; the probe then opens the chat tab (the
# transcript and the hub list) a second after the first frame.
CHAT_TAB = 0
# How often the probe writes its report (uiprobe.cpp).
PROBE_REPORT_MS = 200.0


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def start_display():
    read_end, write_end = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1600x1000x24", "-nolisten", "tcp"],
                            pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    number = b""
    while not number.endswith(b"\n"):
        chunk = os.read(read_end, 16)
        if not chunk:
            raise SystemExit("Xvfb did not start")
        number += chunk
    os.close(read_end)
    return xvfb, ":" + number.decode().strip()


def health_ms(port, timeout):
    started = time.monotonic()
    try:
        with urllib.request.urlopen("http://127.0.0.1:%d/health" % port, timeout=timeout) as reply:
            reply.read()
            ok = reply.status == 200
    except Exception:
        ok = False
    return ok, (time.monotonic() - started) * 1000.0


def memory_kib(pid):
    fields = {}
    try:
        with open("/proc/%d/status" % pid) as status:
            for line in status:
                key, _, value = line.partition(":")
                if key in ("VmRSS", "VmHWM"):
                    fields[key] = int(value.split()[0])
    except OSError:
        pass
    return fields


def read_probe(path):
    try:
        with open(path) as f:
            return json.load(f)
    except (OSError, ValueError):
        return {}


def one_start(args, display, template, case):
    home = tempfile.mkdtemp(prefix="uiscale-home-")
    try:
        sandbox = os.path.join(home, "CorvaneOS")
        os.makedirs(sandbox, mode=0o700)
        case.install(template, sandbox)
        port = free_port()
        probe_out = os.path.join(home, "probe.json")
        env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=home + "/.config", XDG_DATA_HOME=home + "/.local/share",
                   DISPLAY=display, QT_QPA_PLATFORM="xcb", CORVANE_BRIDGE_PORT=str(port),
                   LD_PRELOAD=args.probe, CORVANE_UI_PROBE_OUT=probe_out,
                   CORVANE_UI_PROBE_OPEN_TAB=str(CHAT_TAB))
        if args.stacks:
            env["CORVANE_UI_PROBE_STACKS"] = os.path.join(os.path.abspath(args.stacks),
                                                          "stacks-%s-%d.txt" % (case.key, port))
            env["CORVANE_UI_PROBE_STACKS_AFTER_MS"] = str(args.stacks_after)
        log = open(os.path.join(home, "host.log"), "wb")
        spawned = time.monotonic()
        host = subprocess.Popen([args.host], env=env, stdout=log, stderr=subprocess.STDOUT, start_new_session=True)
        result = {"case": case.key}
        bridge_up = None
        slowest_health = 0.0
        deadline = spawned + args.timeout
        while time.monotonic() < deadline and host.poll() is None:
            ok, took = health_ms(port, 5.0)
            now = time.monotonic()
            if ok and bridge_up is None:
                bridge_up = now
                deadline = min(deadline, now + args.observe)
            elif ok:
                slowest_health = max(slowest_health, took)
            elif bridge_up is not None:
                slowest_health = max(slowest_health, took)
            time.sleep(0.05)
        probe = read_probe(probe_out)
        read_at_ms = time.monotonic() * 1000.0
        memory = memory_kib(host.pid)
        result["bridgeUpMs"] = (bridge_up - spawned) * 1000.0 if bridge_up else None
        first_frame = probe.get("firstFrameMs", -1)
        result["firstFrameMs"] = first_frame - spawned * 1000.0 if first_frame and first_frame > 0 else None
        # After the start: from the moment the bridge answered (the host's own
        # start-up, which the empty start has too, is measured by the times).
        up_ms = bridge_up * 1000.0 if bridge_up else None
        result["probeStallMs"] = (max([late for at, late in probe.get("stalls", []) if at >= up_ms] or [0.0])
                                  if up_ms and probe else None)
        # A thread stuck now writes no report: the report's age counts too.
        if result["probeStallMs"] is not None and probe.get("nowMs"):
            result["probeStallMs"] = max(result["probeStallMs"], read_at_ms - probe["nowMs"] - PROBE_REPORT_MS)
        result["startStallMs"] = probe.get("longestStallMs")
        result["chatOpened"] = probe.get("tabOpenedMs", -1) > 0
        result["healthStallMs"] = slowest_health if bridge_up else None
        result["rssMiB"] = memory.get("VmRSS", 0) / 1024.0 or None
        result["peakMiB"] = memory.get("VmHWM", 0) / 1024.0 or None
        result["exited"] = host.poll() is not None
        try:
            os.killpg(host.pid, signal.SIGTERM)
            host.wait(timeout=10)
        except (ProcessLookupError, subprocess.TimeoutExpired):
            try:
                os.killpg(host.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            host.wait()
        log.close()
        return result
    finally:
        shutil.rmtree(home, ignore_errors=True)


def summary(values):
    values = [v for v in values if v is not None]
    if not values:
        return None, None
    return statistics.median(values), min(values)


def fmt(value, digits=0):
    return "-" if value is None else ("%.*f" % (digits, value))


def ratio(a, b):
    return None if a is None or not b else a / b


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(HERE, "..", "..", "build", "default"))
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--cases", default="a,b,c,d")
    parser.add_argument("--observe", type=float, default=8.0, help="seconds watched after the bridge is up")
    parser.add_argument("--timeout", type=float, default=90.0, help="seconds a start may take")
    parser.add_argument("--stacks", help="a folder for the UI thread's stacks sampled during stalls")
    parser.add_argument("--stacks-after", type=int, default=300,
                        help="ms without a tick before the UI thread's stack is sampled (with --stacks)")
    args = parser.parse_args()
    args.host = os.path.join(args.build, "bin", "corvane_os")
    args.probe = os.path.join(args.build, "bench", "libbench_ui_probe.so")
    for path in (args.host, args.probe):
        if not os.path.exists(path):
            raise SystemExit("missing %s: build corvane_os and bench_ui_probe first" % path)

    keys = ["empty"] + [k for k in args.cases.split(",") if k]
    cases = {key: CASES[key] for key in keys}
    data = tempfile.mkdtemp(prefix="uiscale-data-")
    xvfb, display = start_display()
    try:
        templates = {key: make_case(cases[key], os.path.join(data, key)) for key in keys}
        results = {key: [] for key in keys}
        for round_index in range(args.rounds):
            # The empty start before every case: both meet the same load.
            order = []
            for key in keys[1:]:
                order += ["empty", key]
            if round_index % 2:
                order.reverse()
            for key in order:
                measured = one_start(args, display, templates[key], cases[key])
                results[key].append(measured)
                print("round %d %-6s %s" % (round_index + 1, key, json.dumps(measured)), flush=True)
    finally:
        xvfb.terminate()
        xvfb.wait()
        shutil.rmtree(data, ignore_errors=True)

    print("\nload average at the end: " + open("/proc/loadavg").read().strip())
    base = {m: summary(r[m] for r in results["empty"]) for m in ("bridgeUpMs", "firstFrameMs", "rssMiB")}
    print("empty start: bridge up %s ms (min %s), first frame %s ms (min %s), RSS %s MiB"
          % (fmt(base["bridgeUpMs"][0]), fmt(base["bridgeUpMs"][1]), fmt(base["firstFrameMs"][0]),
             fmt(base["firstFrameMs"][1]), fmt(base["rssMiB"][0])))
    print("%-4s %-34s %22s %22s %18s %18s %20s" % ("case", "", "bridge up ms (x empty)", "first frame (x empty)",
                                                   "stall after up ms", "/health stall ms", "RSS MiB (x target)"))
    for key in keys[1:]:
        rows = results[key]
        up = summary(r["bridgeUpMs"] for r in rows)
        frame = summary(r["firstFrameMs"] for r in rows)
        stall = summary(r["probeStallMs"] for r in rows)
        health = summary(r["healthStallMs"] for r in rows)
        rss = summary(r["rssMiB"] for r in rows)
        # Memory target: twice the empty start plus the file's own size.
        allowed = 2 * base["rssMiB"][0] + cases[key].file_mib if base["rssMiB"][0] else None
        print("%-4s %-34s %9s (%4s/%4s) %9s (%4s/%4s) %8s / %7s %8s / %7s %7s (%4s)"
              % (key, cases[key].title, fmt(up[0]), fmt(ratio(up[0], base["bridgeUpMs"][0]), 2),
                 fmt(ratio(up[1], base["bridgeUpMs"][1]), 2), fmt(frame[0]),
                 fmt(ratio(frame[0], base["firstFrameMs"][0]), 2), fmt(ratio(frame[1], base["firstFrameMs"][1]), 2),
                 fmt(stall[0]), fmt(stall[1]), fmt(health[0]), fmt(health[1]), fmt(rss[0]),
                 fmt(ratio(rss[0], allowed), 2)))
    empty_stall = summary(r["probeStallMs"] for r in results["empty"])
    print("empty start: longest stall after up %s ms (min %s), longest during its start %s ms"
          % (fmt(empty_stall[0]), fmt(empty_stall[1]), fmt(summary(r["startStallMs"] for r in results["empty"])[0])))
    print("(ratios: median/median and min/min against the empty start; stalls: median / min;"
          " RSS ratio against 2x empty + file size; '-' = not reached within --timeout)")


if __name__ == "__main__":
    sys.exit(main())
