"""Benchmarks of the network engine, run by bench.py: many files at once (threads, connections
and memory beside aria2c), a second batch on the first one's connections, and a batch's links
resolved behind a proxy that adds a real network's round trips.

Connections are counted by the server: nginx logs every request with its worker's pid and the
connection's serial number, and a run's connections are the distinct pairs among the lines it
added. Threads are counted by sampling /proc/PID/status of the measured process every
millisecond, for the tool and for aria2c alike; venquil-bench also reads its own thread count
as each transfer worker starts, which a sampler cannot miss.
"""

import os
import shutil
import subprocess
import sys
import tempfile
import time

import delay_proxy

NAMES = ("many", "delayed")

# One way; a round trip is twice this.
DELAY_MS = 50
# Links the tool's batch resolves at once (BatchRunner::kConcurrentResolutions); curl gets as many.
RESOLUTIONS = 16


def load():
    return "load average " + " ".join("%.2f" % x for x in os.getloadavg())


def children(pid):
    try:
        with open(f"/proc/{pid}/task/{pid}/children") as f:
            return [int(p) for p in f.read().split()]
    except FileNotFoundError:
        pass  # a kernel without the children file: look for the parent in every process
    found = []
    for name in os.listdir("/proc"):
        try:
            with open(f"/proc/{name}/stat") as f:
                # The parent's pid is the second field after the command's closing parenthesis.
                if int(f.read().rsplit(")", 1)[1].split()[1]) == pid:
                    found.append(int(name))
        except (OSError, ValueError, IndexError):
            continue
    return found


def threads_of(pid):
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("Threads:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


class EngineBenches:
    """Mixed into bench.py's Bench, whose helpers (measure, alternate, details_links, ...) live
    in the module that defines it."""

    @property
    def lib(self):
        return sys.modules[type(self).__module__]

    def access_log(self):
        return os.path.join(self.tmp, "logs", "access.log")

    def counted(self, run_once):
        """Runs run_once and sets the run's server-side connection and request counts."""
        log = self.access_log()
        start = os.path.getsize(log) if os.path.exists(log) else 0
        run = run_once()
        # nginx logs a request as it ends: wait until the log has stopped growing.
        size, still = -1, 0
        for _ in range(200):
            now = os.path.getsize(log) if os.path.exists(log) else 0
            still = still + 1 if now == size else 0
            if still == 5:
                break
            size = now
            time.sleep(0.01)
        with open(log) as f:
            f.seek(start)
            lines = [line.split() for line in f.read().splitlines() if line.strip()]
        run.connections = len({(fields[0], fields[1]) for fields in lines})
        run.requests = len(lines)
        return run

    def measure_sampled(self, cmd):
        """Like measure(), and the peak of the measured process's thread count, sampled from
        /proc/PID/status every millisecond."""
        out = os.path.join(self.tmp, "time-sampled.out")
        with tempfile.TemporaryFile("w+") as stdout, tempfile.TemporaryFile("w+") as stderr:
            start = time.perf_counter()
            proc = subprocess.Popen(["/usr/bin/time", "-f", self.lib.TIME_FORMAT, "-o", out, *cmd],
                                    stdout=stdout, stderr=stderr, text=True)
            peak, samples, pid = 0, 0, None
            while proc.poll() is None:
                if pid is None:
                    found = children(proc.pid)
                    pid = found[0] if found else None
                if pid is not None:
                    peak = max(peak, threads_of(pid))
                    samples += 1
                time.sleep(0.001)
            wall = time.perf_counter() - start
            stdout.seek(0)
            stderr.seek(0)
            if proc.returncode != 0:
                sys.stderr.write(stderr.read())
                raise SystemExit(f"failed ({proc.returncode}): {' '.join(cmd[:6])} ...")
            run = self.lib.Run(wall, out, stdout.read())
        # A process that ended before its first sample has no figure.
        run.threads = peak if samples else None
        return run

    # 2b. Many small files at once, beside aria2c with as many downloads at once; then the
    #     same batch twice on one session.
    def many(self):
        lib, s, t = self.lib, self.sizes, self.table
        bench = "2b many"
        if self.missing(bench, "batch-twice", "the batch-twice command"):
            return
        t.note(bench, load())
        count = 20 if s.quick else 200
        size = lib.MIB
        files = [f"files/many/{i:03d}.pdf" for i in range(count)]
        for f in files:
            lib.write_random(os.path.join(self.www, f), size)
        ids = ["m%05d-many" % i for i in range(count)]
        links = lib.details_links(self.www, self.host, ids, lambda i: self.url(files[i]))
        links_file = os.path.join(self.tmp, "many-links.txt")
        with open(links_file, "w") as f:
            f.write("\n".join(links) + "\n")
        urls_file = os.path.join(self.tmp, "many-urls.txt")
        with open(urls_file, "w") as f:
            f.write("\n".join(self.url(x) for x in files) + "\n")
        folder, second = os.path.join(self.out, "many"), os.path.join(self.out, "many-2")

        def clean():
            for d in (folder, second):
                shutil.rmtree(d, ignore_errors=True)
                os.makedirs(d)

        n = str(count)
        tool = self.tool_cmd("batch", folder, links_file)
        aria2c = ["aria2c", "-q", "-j" + n, "--ca-certificate=" + self.ca, "--allow-overwrite=true",
                  "-d", folder, "-i", urls_file]
        r = lib.alternate(s.runs, [("tool", lambda: self.counted(lambda: lib.measure(tool, self.tmp))),
                                   ("aria2c", lambda: self.counted(lambda: lib.measure(aria2c, self.tmp)))],
                          clean)
        for run in r["tool"]:
            if run.out.get("files") != n or run.out.get("failed") != "0":
                raise SystemExit("the batch did not write every file: " + run.stdout)
        # Threads from runs of their own: the sampler costs some processor time.
        clean()
        sampled = {"tool": self.measure_sampled(tool)}
        clean()
        sampled["aria2c"] = self.measure_sampled(aria2c)

        label = f"{n} x {size // lib.MIB} MiB"
        for figure, key, fmt in (("wall s", lambda x: x.wall, "{:.3f}"), ("CPU s", lambda x: x.cpu, "{:.3f}"),
                                 ("peak MiB", lambda x: x.rss, "{:.1f}"),
                                 ("connections (server)", lambda x: x.connections, "{:.0f}")):
            t.add(bench, f"{label} {figure}", lib.median(r["tool"], key), lib.median(r["aria2c"], key),
                  "aria2c", fmt=fmt)
        t.add(bench, "connections (tool's count)", lib.median(r["tool"], lambda x: int(x.out["connections"])),
              None, "", fmt="{:.0f}")
        t.add(bench, "files fetched again within the batch", lib.median(r["tool"], lambda x: int(x.out["retried"])),
              None, "", fmt="{:.0f}")
        t.add(bench, "threads, peak (sampled 1 ms)", sampled["tool"].threads, sampled["aria2c"].threads,
              "aria2c", fmt="{:.0f}")
        t.add(bench, "threads, peak (tool's count)", int(sampled["tool"].out["threads_peak"]), None, "",
              fmt="{:.0f}")
        t.add(bench, "transfer workers alive at once", int(sampled["tool"].out["workers_peak"]), None, "",
              fmt="{:.0f}")

        # The second batch right after the first, on the same session.
        twice = self.tool_cmd("batch-twice", folder, second, links_file)

        def both():
            clean()
            return self.counted(lambda: lib.measure(twice, self.tmp))

        runs = [both() for _ in range(s.runs)]
        for run in runs:
            if run.out.get("failed") != "0" or run.out.get("batch2_files") != n:
                raise SystemExit("the second batch did not write every file: " + run.stdout)
        worst = max(int(x.out["batch2_connections"]) for x in runs)
        t.add(bench, "second batch: new connections (worst)", worst, None, "", "== 0", lambda a, b: a == 0,
              "{:.0f}")
        # More transfers overlap in a warm second batch than in the first; each needs a connection.
        t.add(bench, "second batch: workers alive at once",
              lib.median(runs, lambda x: int(x.out["batch2_workers_peak"])),
              lib.median(runs, lambda x: int(x.out["batch1_workers_peak"])), "first", fmt="{:.0f}")
        # The server's count over both batches beside the tool's own for the first alone.
        t.add(bench, "both batches: connections (server)", lib.median(runs, lambda x: x.connections),
              lib.median(runs, lambda x: int(x.out["batch1_connections"])), "first (tool)", fmt="{:.0f}")
        t.add(bench, "second batch wall s", lib.median(runs, lambda x: float(x.out["batch2_seconds"])),
              lib.median(runs, lambda x: float(x.out["batch1_seconds"])), "first")
        for d in (folder, second):
            shutil.rmtree(d, ignore_errors=True)

    # 3b. A batch's links resolved behind a proxy that adds a network's round trip, beside curl
    #     fetching the same documents one after another and several at once.
    def delayed(self):
        lib, s, t = self.lib, self.sizes, self.table
        bench = "3b delayed"
        if self.missing(bench, "resolve-batch", "the resolve-batch command"):
            return
        t.note(bench, load())
        count = 10 if s.quick else 100
        upstream = int(self.host.rsplit(":", 1)[1])
        with delay_proxy.running(upstream, DELAY_MS) as port:
            host = f"127.0.0.1:{port}"
            ids = ["%08d-0000-4000-8000-delayed" % i for i in range(count)]
            links = lib.details_links(self.www, host, ids, lambda i: f"https://{host}/files/d{i}.pdf")
            links_file = os.path.join(self.tmp, "delayed-links.txt")
            with open(links_file, "w") as f:
                f.write("\n".join(links) + "\n")
            config = lib.curl_config(os.path.join(self.tmp, "delayed.curl"),
                                     [f"https://{host}/{lib.DETAILS}{i}.json" for i in ids])
            # The tool is pointed at the proxy like at nginx: its certificate names 127.0.0.1
            # and the CA is the same, so TLS is verified end to end through it.
            batch = [self.tool, "resolve-batch", self.ca, host, self.out, links_file]
            one_by_one = [self.tool, "resolve", self.ca, host, links_file]
            curl = self.curl + ["-K", config]
            parallel = self.curl + ["-Z", "--parallel-max", str(RESOLUTIONS), "-K", config]
            immediate = self.curl + ["-Z", "--parallel-max", str(RESOLUTIONS), "--parallel-immediate", "-K", config]
            variants = [(name, (lambda cmd: lambda: self.counted(lambda: lib.measure(cmd, self.tmp)))(cmd))
                        for name, cmd in (("tool", batch), ("tool 1by1", one_by_one), ("curl", curl),
                                          ("curl -Z", parallel), ("curl -Z -i", immediate))]
            r = lib.alternate(s.runs, variants)
        for run in r["tool"] + r["tool 1by1"]:
            if run.out.get("resolved") != str(count):
                raise SystemExit("not every link was resolved: " + run.stdout)

        def wall(name):
            return lib.median(r[name], lambda x: x.wall)

        # One document after another costs at least a round trip each, or the proxy did not delay.
        if wall("curl") < count * 2 * DELAY_MS / 1000:
            raise SystemExit(f"curl fetched {count} documents in {wall('curl'):.3f} s: the proxy did not delay them")

        def conns(name):
            return lib.median(r[name], lambda x: x.connections)

        label = f"{count} links, +{DELAY_MS} ms each way"
        t.add(bench, f"{label}, wall s", wall("tool"), wall("curl"), "curl")
        t.add(bench, f"{label}, wall s", wall("tool"), wall("curl -Z"), f"curl -Z {RESOLUTIONS}", "<= 1.2x",
              lambda a, b: a <= 1.2 * b)
        t.add(bench, f"{label}, wall s", wall("tool"), wall("curl -Z -i"), f"curl -Z {RESOLUTIONS} immediate")
        t.add(bench, "of it the batch's resolution s", lib.median(r["tool"], lambda x: float(x.out["seconds"])),
              None, "")
        t.add(bench, "one by one (parse alone) wall s", wall("tool 1by1"), wall("curl"), "curl")
        t.add(bench, "TLS connections (server)", conns("tool"), conns("curl -Z"), f"curl -Z {RESOLUTIONS}",
              f"<= {RESOLUTIONS}", lambda a, b: a <= RESOLUTIONS, "{:.0f}")
        t.add(bench, "TLS connections (server)", conns("tool"), conns("curl -Z -i"), f"curl -Z {RESOLUTIONS} immediate",
              fmt="{:.0f}")
