#!/usr/bin/env python3
"""A long run of the window against the stand-in backend while an agent edits.

Makes a demo workspace with 2,000 more clips, starts the backend and the window (under Xvfb, or
offscreen), has an agent move a clip every 100 ms, and samples the memory (RSS) and open
descriptors of both processes every 30 s. At the end it checks that every acknowledged edit is in
the backend's snapshot and prints the samples as a table (also written as soak.tsv).

    scripts/soak.sh [--minutes 20] [--port 8633] [--offscreen] [--out DIR]
"""
import argparse
import http.client
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

CLIPS_PER_TRACK = 1000
TICKS = 120000


def post(conn, path, body):
    data = json.dumps(body).encode()
    conn.request("POST", path, data, {"Content-Type": "application/json", "Host": "127.0.0.1"})
    reply = conn.getresponse()
    return reply.status, reply.read()


def get(port, path):
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=60)
    conn.request("GET", path, headers={"Host": "127.0.0.1"})
    reply = conn.getresponse()
    body = reply.read()
    conn.close()
    return reply.status, body


def wait_healthy(port, proc, seconds=30):
    end = time.time() + seconds
    while time.time() < end:
        if proc.poll() is not None:
            sys.exit("soak: the backend ended at start (exit %s)" % proc.returncode)
        try:
            if get(port, "/healthz")[0] == 200:
                return
        except OSError:
            pass
        time.sleep(0.2)
    sys.exit("soak: the backend did not answer /healthz")


def rss_mb(pid):
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1]) / 1024.0
    except OSError:
        pass
    return float("nan")


def fds(pid):
    try:
        return len(os.listdir("/proc/%d/fd" % pid))
    except OSError:
        return -1


def add_clips(port):
    """2,000 clips on the demo's main timeline: 1,000 pictures on the overlay track, 1,000 sounds."""
    ops = []
    for k in range(CLIPS_PER_TRACK):
        start = 10 + 2 * k
        ops.append({"id": "v%d" % k, "type": "clip.add", "timelineId": "tl1", "trackId": "v1",
                    "sourceId": "pattern", "start": start, "dur": 1, "label": "画中画 %d" % k})
        ops.append({"id": "a%d" % k, "type": "clip.add", "timelineId": "tl1", "trackId": "a1",
                    "sourceId": "bed", "start": start, "dur": 1, "label": "音乐 %d" % k})
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=120)
    status, body = post(conn, "/api/ops", {"author": "agent", "operations": ops})
    conn.close()
    if status != 200:
        sys.exit("soak: adding the clips failed: %s %s" % (status, body[:200]))
    moved = []
    for r in json.loads(body)["results"]:
        if not r.get("ok"):
            sys.exit("soak: a clip was refused: %s" % r)
        if r["opId"].startswith("v"):
            moved.append(r["clipIds"][0])
    return moved


def revision(port):
    ws = json.loads(get(port, "/api/workspace")[1])
    return ws["timelines"]["tl1"]["revision"], ws


class Agent(threading.Thread):
    """Moves one overlay clip every 100 ms, to the middle of its gap and back."""

    def __init__(self, port, clips, stop):
        super().__init__(daemon=True)
        self.port, self.clips, self.stop = port, clips, stop
        self.acked = self.refused = self.failed = 0
        self.last = {}  # clip id -> start in seconds of its last acknowledged move

    def run(self):
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=30)
        begin = time.monotonic()
        i = 0
        while not self.stop.is_set():
            k = i % len(self.clips)
            clip = self.clips[k]
            start = 10 + 2 * k + (0.4 if (i // len(self.clips)) % 2 == 0 else 0.0)
            op = {"id": "soak%d" % i, "type": "clip.move", "timelineId": "tl1", "clipId": clip, "start": start}
            try:
                status, body = post(conn, "/api/ops", {"author": "agent", "operations": [op]})
                result = json.loads(body)["results"][0] if status == 200 else {}
                if result.get("ok"):
                    self.acked += 1
                    self.last[clip] = start
                else:
                    self.refused += 1
            except (OSError, http.client.HTTPException, ValueError):
                self.failed += 1
                conn.close()
                conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=30)
            i += 1
            delay = begin + i * 0.1 - time.monotonic()
            if delay > 0:
                self.stop.wait(delay)


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--minutes", type=float, default=20)
    ap.add_argument("--interval", type=float, default=30, help="seconds between samples")
    ap.add_argument("--port", type=int, default=8633, help="0: any free port")
    ap.add_argument("--stage", default=os.environ.get("ZELKOR_STAGE_DIR", os.path.join(root, "stage")))
    ap.add_argument("--offscreen", action="store_true", help="no Xvfb: the offscreen platform")
    ap.add_argument("--out", default=None, help="folder for the workspace, logs and soak.tsv")
    ap.add_argument("--wrap", default="", help="a program the window is started through, e.g. heaptrack")
    args = ap.parse_args()

    server = os.path.join(args.stage, "server", "bin", "zelkor")
    client = os.path.join(args.stage, "client", "bin", "ZelkorGuiQt")
    for exe in (server, client):
        if not os.access(exe, os.X_OK):
            sys.exit("soak: %s is missing (scripts/build.sh installs it)" % exe)
    out = args.out or tempfile.mkdtemp(prefix="zelkor-soak-")
    os.makedirs(out, exist_ok=True)
    ws = os.path.join(out, "ws")
    if os.path.exists(ws):
        shutil.rmtree(ws)
    subprocess.run([server, "-demo", ws], check=True, stdout=subprocess.DEVNULL)

    logs = open(os.path.join(out, "backend.log"), "w")
    backend = subprocess.Popen([server, "-ws", ws, "-addr", "127.0.0.1:%d" % args.port], stdout=subprocess.PIPE,
                               stderr=logs, text=True)
    window = None
    try:
        # Port 0 lets the backend choose; it says which on its first line.
        first = backend.stdout.readline()
        logs.write(first)
        if args.port == 0:
            args.port = int(first.split("127.0.0.1:")[1].split()[0])
        threading.Thread(target=lambda: [logs.write(l) for l in backend.stdout], daemon=True).start()
        wait_healthy(args.port, backend)
        clips = add_clips(args.port)
        env = dict(os.environ, ORVEX_BACKEND="http://127.0.0.1:%d" % args.port)
        command = args.wrap.split() + [client]
        if args.offscreen or not shutil.which("xvfb-run"):
            env["QT_QPA_PLATFORM"] = "offscreen"
        else:
            env.pop("QT_QPA_PLATFORM", None)
            command = ["xvfb-run", "-a", "-s", "-screen 0 1600x1000x24", "--", "/usr/bin/env"] + command
        window_log = open(os.path.join(out, "client.log"), "w")
        window = subprocess.Popen(command, env=env, stdout=window_log, stderr=window_log, start_new_session=True)
        # The client process itself, not xvfb-run's shell.
        client_pid = None
        end = time.time() + 30
        while client_pid is None and time.time() < end:
            for pid in os.listdir("/proc"):
                if pid.isdigit():
                    try:
                        # Only in the window's own session: another soak may run the same build.
                        with open("/proc/%s/cmdline" % pid, "rb") as f:
                            if f.read().split(b"\0")[0] == client.encode() and os.getsid(int(pid)) == window.pid:
                                client_pid = int(pid)
                    except OSError:
                        pass
            time.sleep(0.2)
        if client_pid is None:
            sys.exit("soak: the window did not start")
        # The window is up once it pings.
        end = time.time() + 60
        while time.time() < end and not json.loads(get(args.port, "/api/workspace")[1])["ui"]["online"]:
            time.sleep(0.5)
        rev0, _ = revision(args.port)

        stop = threading.Event()
        agent = Agent(args.port, clips, stop)
        rows = []
        header = ("min", "edits", "client MB", "client fds", "backend MB", "backend fds")
        print("soak: %s, window pid %d, backend pid %d, %d clips added" % (out, client_pid, backend.pid, 2 * len(clips)))
        print("%5s %7s %10s %10s %11s %11s" % header, flush=True)
        begin = time.monotonic()
        agent.start()
        n = 0
        while True:
            elapsed = time.monotonic() - begin
            row = (elapsed / 60, agent.acked, rss_mb(client_pid), fds(client_pid), rss_mb(backend.pid), fds(backend.pid))
            rows.append(row)
            print("%5.1f %7d %10.1f %10d %11.1f %11d" % row, flush=True)
            if window.poll() is not None or backend.poll() is not None:
                print("soak: a process ended early", flush=True)
                break
            if elapsed >= args.minutes * 60:
                break
            n += 1
            time.sleep(max(0.0, begin + n * args.interval - time.monotonic()))
        stop.set()
        agent.join(30)

        rev1, snap = revision(args.port)
        starts = {}
        for track in snap["timelines"]["tl1"]["tracks"]:
            for c in track["clips"]:
                starts[c["id"]] = c["tlStart"]
        lost = sum(1 for clip, sec in agent.last.items() if starts.get(clip) != round(sec * TICKS))
        with open(os.path.join(out, "soak.tsv"), "w") as f:
            f.write("\t".join(header) + "\n")
            for r in rows:
                f.write("%.1f\t%d\t%.1f\t%d\t%.1f\t%d\n" % r)
        print("edits acknowledged %d, refused %d, failed %d; revision +%d; clips not where their last "
              "acknowledged move put them: %d" % (agent.acked, agent.refused, agent.failed, rev1 - rev0, lost))
        ok = lost == 0 and rev1 - rev0 == agent.acked and agent.failed == 0 and agent.refused == 0
        print("soak: %s" % ("ok" if ok else "FAILED"))
        return 0 if ok else 1
    finally:
        if window is not None and window.poll() is None:
            os.killpg(window.pid, signal.SIGTERM)
            try:
                window.wait(20)
            except subprocess.TimeoutExpired:
                os.killpg(window.pid, signal.SIGKILL)
        if backend.poll() is None:
            backend.terminate()
            try:
                backend.wait(30)
            except subprocess.TimeoutExpired:
                backend.kill()


if __name__ == "__main__":
    sys.exit(main())
