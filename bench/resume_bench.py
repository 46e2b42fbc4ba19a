"""Retry and resume benchmarks (run from bench.py as "resume").

1. One large file through a proxy that resets the connection when 25 %, 50 % and 75 % of the
   file have passed it: the tool against aria2c with its default retries and curl --retry 5 -C -.
   Bytes over the wire are counted at the proxy (server to client, TLS records included).
2. A folder batch run twice into the same folder with the same resume index: the second run
   asks whether each file is current and gets a 304, so it takes a fraction of the first
   run's time (from the button to the summary) and no body crosses the wire.
"""

import hashlib
import os
import shutil
import socket
import statistics
import struct
import subprocess
import threading
import time

MIB = 1 << 20
CUTS = (0.25, 0.50, 0.75)


class FaultProxy:
    """A TCP proxy in front of the server (TLS passes through it untouched). It counts the bytes
    sent to clients and, while cuts are armed, resets the connection that carries the total
    past each cut (a fraction of the file's size), once per cut."""

    def __init__(self, upstream_port):
        self.upstream = ("127.0.0.1", upstream_port)
        self.listener = socket.socket()
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(128)
        self.port = self.listener.getsockname()[1]
        self.lock = threading.Lock()
        self.sent = 0
        self.cuts = []
        self.stopping = False
        threading.Thread(target=self._accept, daemon=True).start()

    def arm(self, size, fractions):
        with self.lock:
            self.sent = 0
            self.cuts = sorted(int(size * f) for f in fractions)

    def bytes_sent(self):
        with self.lock:
            return self.sent

    def close(self):
        self.stopping = True
        self.listener.close()

    def _accept(self):
        while not self.stopping:
            try:
                client, _ = self.listener.accept()
            except OSError:
                return
            try:
                server = socket.create_connection(self.upstream)
            except OSError:
                client.close()
                continue
            for s in (client, server):
                s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            threading.Thread(target=self._pipe, args=(client, server, False), daemon=True).start()
            threading.Thread(target=self._pipe, args=(server, client, True), daemon=True).start()

    def _pipe(self, src, dst, downstream):
        buffer = bytearray(1 << 20)
        view = memoryview(buffer)
        try:
            while True:
                n = src.recv_into(buffer)
                if n == 0:
                    break
                cut_here = None
                if downstream:
                    with self.lock:
                        if self.cuts and self.sent + n >= self.cuts[0]:
                            cut_here = self.cuts.pop(0) - self.sent
                            n = max(cut_here, 0)
                        self.sent += n
                dst.sendall(view[:n])
                if cut_here is not None:
                    # A moment for the client to read what it got, then a reset. Shutting the
                    # read side wakes the other direction's thread, so that the close is final.
                    time.sleep(0.05)
                    dst.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                    dst.shutdown(socket.SHUT_RD)
                    break
        except OSError:
            pass
        # Either direction ending ends the connection: the other thread is woken too.
        for s in (src, dst):
            try:
                s.shutdown(socket.SHUT_RD)
            except OSError:
                pass
            try:
                s.close()
            except OSError:
                pass


def timed(cmd, env=None, timeout=300):
    """Wall seconds and the finished process; a run that hangs counts as failed."""
    start = time.perf_counter()
    try:
        proc = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=env,
                              timeout=timeout)
    except subprocess.TimeoutExpired as e:
        proc = subprocess.CompletedProcess(cmd, -1, e.stdout or "", e.stderr or "")
    if os.environ.get("RESUME_BENCH_DEBUG"):
        print(f"  {cmd[0]} {cmd[1] if len(cmd) > 1 else ''}: {time.perf_counter() - start:.2f} s, exit {proc.returncode}",
              flush=True)
    return time.perf_counter() - start, proc


def batch_seconds(proc):
    for line in proc.stdout.splitlines():
        if line.startswith("batch_ms="):
            return float(line.split("=", 1)[1]) / 1000
    raise SystemExit("resume: the batch printed no batch_ms: " + proc.stdout)


def digest(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(4 * MIB), b""):
            h.update(block)
    return h.hexdigest()


def nginx_port(host):
    return int(host.rsplit(":", 1)[1])


def run(bench, details_links, write_random):
    """bench: bench.py's Bench (its server, CA, tool, table and sizes)."""
    name = "6 resume"
    if bench.missing(name, "transfer", "the transfer command"):
        return
    s = bench.sizes
    size = 16 * MIB if s.quick else 256 * MIB
    runs = 1 if s.quick else 3
    proxy = FaultProxy(nginx_port(bench.host))
    try:
        cut_file(bench, name, proxy, size, runs, details_links, write_random)
        repeated_batch(bench, name, proxy, runs, details_links, write_random)
    finally:
        proxy.close()


def cut_file(bench, name, proxy, size, runs, details_links, write_random):
    path = "files/resume/big.bin"
    write_random(os.path.join(bench.www, path), size)
    want = digest(os.path.join(bench.www, path))
    url = f"https://127.0.0.1:{proxy.port}/{path}"
    # One host that breaks off, as curl and aria2c are given it: no other address to go on at.
    link = details_links(bench.www, bench.host, ["resume-big"], lambda i: url, others=lambda i: [])[0]
    work = os.path.join(bench.out, "resume")
    out = os.path.join(work, "big.pdf")
    index = os.path.join(bench.tmp, "resume-state", "resume-index.json")

    def fresh():
        shutil.rmtree(work, ignore_errors=True)
        os.makedirs(work)
        if os.path.exists(index):
            os.remove(index)
        proxy.arm(size, CUTS)

    env = dict(os.environ, VENQUIL_BENCH_RESUME_INDEX=index)
    variants = {
        "tool": lambda: timed(bench.tool_cmd("transfer", link, out), env),
        "aria2c": lambda: timed(["aria2c", "-q", "--ca-certificate=" + bench.ca, "--allow-overwrite=true",
                                 "-d", work, "-o", "big.pdf", url]),
        "curl": lambda: timed(bench.curl + ["--retry", "5", "-C", "-", "-o", out, url]),
    }
    results = {k: [] for k in variants}
    for r in range(runs):
        names = list(variants)
        for k in names[r % len(names):] + names[:r % len(names)]:
            fresh()
            wall, proc = variants[k]()
            whole = proc.returncode == 0 and os.path.exists(out) and digest(out) == want
            results[k].append((wall, proxy.bytes_sent(), whole))
    shutil.rmtree(work, ignore_errors=True)

    t = bench.table
    label = f"{size // MIB} MiB, cut at 25/50/75 %"
    if not all(w for _, _, w in results["tool"]):
        raise SystemExit("resume: the tool did not end with identical bytes")
    wall = {k: statistics.median(x[0] for x in v) for k, v in results.items()}
    wire = {k: statistics.median(x[1] for x in v) / size for k, v in results.items()}
    t.add(name, f"{label}: wall s", wall["tool"], wall["aria2c"], "aria2c", "<= 1.1x",
          lambda a, b: a <= 1.1 * b)
    t.add(name, f"{label}: wall s", wall["tool"], wall["curl"], "curl -C -")
    t.add(name, "bytes over the wire / file", wire["tool"], wire["aria2c"], "aria2c", "<= 1.02",
          lambda a, b: a <= 1.02)
    t.add(name, "bytes over the wire / file", wire["tool"], wire["curl"], "curl -C -")
    for k in ("aria2c", "curl"):
        whole = sum(1 for x in results[k] if x[2])
        t.note(name, f"{k}: identical file in {whole} of {len(results[k])} runs")


def batch_twice(bench, proxy, tag, links, env_index):
    """The batch into a fresh folder, then again: (first, repeat) as (process wall, batch s,
    bytes through the proxy), and whether the repeat left every file as it was."""
    links_file = os.path.join(bench.tmp, f"resume-{tag}-links.txt")
    with open(links_file, "w") as f:
        f.write("\n".join(links) + "\n")
    folder = os.path.join(bench.out, f"resume-{tag}")
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    if os.path.exists(env_index):
        os.remove(env_index)
    env = dict(os.environ, VENQUIL_BENCH_RESUME_INDEX=env_index)
    figures, stamps = [], []
    for what in ("first", "repeated"):
        proxy.arm(0, ())
        wall, proc = timed(bench.tool_cmd("batch", folder, links_file), env)
        if proc.returncode != 0:
            raise SystemExit(f"resume: the {what} batch failed: " + proc.stdout + proc.stderr)
        figures.append((wall, batch_seconds(proc), proxy.bytes_sent()))
        stamps.append({f: os.stat(os.path.join(folder, f)).st_mtime_ns for f in os.listdir(folder)})
    shutil.rmtree(folder, ignore_errors=True)
    return figures[0], figures[1], stamps[0] == stamps[1]


def repeated_batch(bench, name, proxy, runs, details_links, write_random):
    s = bench.sizes
    count = s.batch_count
    files = [f"files/resume/batch/{i:02d}.pdf" for i in range(count)]
    for f in files:
        write_random(os.path.join(bench.www, f), s.batch_file)
    # Timed against the server itself, as the batch benchmark is: the proxy's own cost per
    # connection (Python) would be most of a repeated batch. Bytes are counted through it.
    direct = details_links(bench.www, bench.host, ["resume-d%03d" % i for i in range(count)],
                           lambda i: bench.url(files[i]))
    proxied = details_links(bench.www, bench.host, ["resume-p%03d" % i for i in range(count)],
                            lambda i: f"https://127.0.0.1:{proxy.port}/{files[i]}")
    state = os.path.join(bench.tmp, "resume-state")
    timing, counting, untouched = [], [], True
    for _ in range(runs):
        first, again, same = batch_twice(bench, proxy, "direct", direct, os.path.join(state, "direct.json"))
        timing.append((first, again))
        untouched = untouched and same
        first, again, same = batch_twice(bench, proxy, "proxied", proxied, os.path.join(state, "proxied.json"))
        counting.append((first, again))
        untouched = untouched and same

    def med(rows, which, field):
        return statistics.median(r[which][field] for r in rows)

    t = bench.table
    label = f"{count} x {s.batch_file // MIB} MiB again"
    # The batch as a user waits for it, from the button to the summary; the process's start
    # (Qt and the libraries loading, some 60 ms, paid once per program start) is shown apart.
    t.add(name, f"{label}: batch s", med(timing, 1, 1), med(timing, 0, 1), "first run", "<= 0.05x",
          lambda a, b: a <= 0.05 * b)
    t.add(name, f"{label}: process wall s", med(timing, 1, 0), med(timing, 0, 0), "first run")
    # Headers and TLS only: a body would be a whole file. The worst run counts.
    t.add(name, f"{label}: KiB over the wire", max(r[1][2] for r in counting) / 1024, med(counting, 0, 2) / 1024,
          "first run", f"< {count} x 16", lambda a, b: a < count * 16, "{:.1f}")
    t.note(name, "repeated batch left every file untouched" if untouched else "repeated batch REWROTE files")
    if not untouched:
        t.missed.append(f"{name}: repeated batch rewrote files")
