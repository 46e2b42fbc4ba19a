#!/usr/bin/env python3
"""Start-up to the main window: from exec to the window being mapped (the X server's MapNotify,
waited for as an X event, not polled), beside a minimal Qt Widgets window (bench/minimal_window.cpp).

The tool is run as installed: it asks files.venquil.com, so everything runs as root in a private
mount and network namespace whose /etc/hosts names 127.0.0.1 for that host and whose system CA
bundle also holds the bench CA; there nginx serves the generated catalog on port 443 with gzip
(gzip_static, as catalog_bench.py does), and an Xvfb of its own is the display. For each catalog
size, runs alternate: minimal window, curl --compressed fetching the same documents in one
invocation (one connection), first start (empty cache folder), unchanged catalog (the folder a
start filled), for each tool given. Memory: VmRSS one second after the window was mapped. The
goals compare a start with the minimal window plus curl's fetch.

    bench/startup_bench.py BUILD_DIR [--runs N] [--books N,N,...] [--lists N] [--before OLD_BINARY]
"""

import argparse
import collections
import ctypes
import ctypes.util
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bench  # noqa: E402  (make_catalog)
import catalog_bench  # noqa: E402  (precompress, start_gzip_nginx)

HOST = "files.venquil.com"
MAIN_TITLE = "Venquil 资源下载工具 v3.0"


def make_pki(d):
    def ssl(*args):
        subprocess.run(["openssl", *args], check=True, cwd=d, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    ssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=bench CA", "-keyout", "ca.key",
        "-out", "ca.pem", "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign")
    ssl("req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=" + HOST, "-keyout", "server.key", "-out", "server.csr")
    with open(os.path.join(d, "ext.cnf"), "w") as f:
        f.write(f"subjectAltName=DNS:{HOST}\nextendedKeyUsage=serverAuth\n")
    ssl("x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial", "-days", "2",
        "-extfile", "ext.cnf", "-out", "server.pem")


class X:
    """The few Xlib calls the watcher needs, through ctypes (no X headers to build against)."""
    MAP_NOTIFY = 19
    SUBSTRUCTURE_NOTIFY_MASK = 1 << 19

    def __init__(self, display):
        self.lib = ctypes.CDLL(ctypes.util.find_library("X11"))
        self.lib.XOpenDisplay.restype = ctypes.c_void_p
        self.lib.XDefaultRootWindow.restype = ctypes.c_ulong
        self.lib.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        self.lib.XInternAtom.restype = ctypes.c_ulong
        self.lib.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        self.lib.XSelectInput.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_long]
        self.lib.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
        self.lib.XFlush.argtypes = [ctypes.c_void_p]
        self.lib.XGetWindowProperty.argtypes = [
            ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_long, ctypes.c_long, ctypes.c_int,
            ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_int),
            ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_void_p)]
        self.lib.XFree.argtypes = [ctypes.c_void_p]
        self.dpy = self.lib.XOpenDisplay(display.encode())
        if not self.dpy:
            raise SystemExit("cannot open display " + display)
        self.root = self.lib.XDefaultRootWindow(self.dpy)
        self.net_wm_name = self.lib.XInternAtom(self.dpy, b"_NET_WM_NAME", 0)
        self.lib.XSelectInput(self.dpy, self.root, self.SUBSTRUCTURE_NOTIFY_MASK)
        self.lib.XFlush(self.dpy)

    def title(self, window):
        kind, fmt, n, after, data = ctypes.c_ulong(), ctypes.c_int(), ctypes.c_ulong(), ctypes.c_ulong(), ctypes.c_void_p()
        if self.lib.XGetWindowProperty(self.dpy, window, self.net_wm_name, 0, 1024, 0, 0, ctypes.byref(kind),
                                       ctypes.byref(fmt), ctypes.byref(n), ctypes.byref(after),
                                       ctypes.byref(data)) != 0 or not data:
            return ""
        text = ctypes.string_at(data, n.value).decode("utf-8", "replace")
        self.lib.XFree(data)
        return text

    def wait_for_map(self, title):
        """Blocks until a top-level window titled title is mapped; the time it was seen."""
        event = (ctypes.c_char * 192)()
        while True:
            self.lib.XNextEvent(self.dpy, event)
            if int.from_bytes(bytes(event[0:4]), "little") != self.MAP_NOTIFY:
                continue
            window = int.from_bytes(bytes(event[40:48]), "little")
            if self.title(window) == title:
                return time.monotonic()


def rss_mib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024
    return 0.0


def one_start(x, cmd, title, env):
    """Seconds from exec to the window mapped, and MiB resident one second later."""
    started = time.monotonic()
    proc = subprocess.Popen(cmd, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    signal.alarm(120)  # a start that never shows its window ends the benchmark
    mapped = x.wait_for_map(title)
    signal.alarm(0)
    time.sleep(1)
    rss = rss_mib(proc.pid)
    proc.kill()
    proc.wait()
    return mapped - started, rss


def curl_fetch(urls, d):
    """Seconds for curl --compressed to fetch every document in one invocation (one connection)."""
    config = os.path.join(d, "documents.curl")
    with open(config, "w") as f:
        for url in urls:
            f.write(f'url = "{url}"\noutput = "/dev/null"\n')
    started = time.monotonic()
    subprocess.run(["curl", "-sS", "--compressed", "-K", config], check=True)
    return time.monotonic() - started


def serve_catalog(d, pki, books, lists):
    """nginx on port 443 serving a generated catalog of books in lists; its process and addresses."""
    www = os.path.join(d, f"www-{books}")
    shutil.rmtree(www, ignore_errors=True)
    urls = bench.make_catalog(www, HOST, books, lists)
    catalog_bench.precompress(www, urls)
    return catalog_bench.start_gzip_nginx(os.path.join(d, f"nginx-{books}"), www, pki, 443), urls


def measure_catalog(x, args, d, books, urls, env_for):
    """Alternating runs of the minimal window, curl's fetch and each tool's first and unchanged
    start; a list of (seconds, MiB) per row (curl's MiB 0)."""
    tools = [("after", args.tool)] + ([("before", args.before)] if args.before else [])
    results = collections.OrderedDict()
    # One start each fills the cache folder that the unchanged starts revalidate.
    for name, tool in tools:
        one_start(x, [tool], MAIN_TITLE, env_for(os.path.join(d, f"home-{name}-{books}")))
    for _ in range(args.runs):
        results.setdefault("minimal window", []).append(
            one_start(x, [args.minimal], "minimal", env_for(os.path.join(d, "home-minimal"))))
        results.setdefault("curl fetch", []).append((curl_fetch(urls, d), 0.0))
        for name, tool in tools:
            first_home = os.path.join(d, f"home-first-{name}")
            shutil.rmtree(first_home, ignore_errors=True)
            results.setdefault(f"{name} first", []).append(one_start(x, [tool], MAIN_TITLE, env_for(first_home)))
            results.setdefault(f"{name} unchanged", []).append(
                one_start(x, [tool], MAIN_TITLE, env_for(os.path.join(d, f"home-{name}-{books}"))))
    return results


def print_row(books, lists, results, statuses):
    med = {key: (statistics.median(t for t, _ in runs), statistics.median(r for _, r in runs))
           for key, runs in results.items()}
    window, window_rss = med["minimal window"]
    fetch = med["curl fetch"][0]
    budget = window + fetch
    print(f"\n{books} books in {lists} lists ({lists + 2} documents), gzip, loopback; medians of "
          f"{len(results['minimal window'])} alternating runs; nginx answers {statuses}")
    print(f"minimal window {window * 1000:.0f} ms, {window_rss:.1f} MiB at +1 s; curl --compressed fetch "
          f"{fetch * 1000:.0f} ms")
    print(f"{'':18} {'ms':>7} {'÷ (minimal + fetch)':>20} {'MiB at +1 s':>12} {'+MiB over minimal':>18} {'KB per book':>12}")
    for key, (t, r) in med.items():
        if key in ("minimal window", "curl fetch"):
            continue
        extra = r - window_rss
        print(f"{key:18} {t * 1000:7.0f} {t / budget:20.2f} {r:12.1f} {extra:18.1f} "
              f"{extra * 1048576 / books / 1000:12.2f}")


def inner(args):
    d = tempfile.mkdtemp(prefix="venquil-startup-")
    try:
        subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
        pki = os.path.join(d, "pki")
        os.makedirs(pki)
        make_pki(pki)
        with open(os.path.join(d, "hosts"), "w") as f:
            f.write(f"127.0.0.1 localhost {HOST}\n")
        subprocess.run(["mount", "--bind", os.path.join(d, "hosts"), "/etc/hosts"], check=True)
        bundle = os.path.join(d, "ca-certificates.crt")
        with open(bundle, "w") as out:
            for part in ("/etc/ssl/certs/ca-certificates.crt", os.path.join(pki, "ca.pem")):
                with open(part) as src:
                    out.write(src.read())
        subprocess.run(["mount", "--bind", bundle, "/etc/ssl/certs/ca-certificates.crt"], check=True)

        display = f":{300 + os.getpid() % 600}"
        xvfb = subprocess.Popen(["Xvfb", display, "-nolisten", "tcp", "-screen", "0", "1280x1024x24"],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        socket_path = f"/tmp/.X11-unix/X{display[1:]}"
        for _ in range(200):
            if os.path.exists(socket_path):
                break
            time.sleep(0.05)
        x = X(display)
        base_env = dict(os.environ, DISPLAY=display, QT_QPA_PLATFORM="xcb")
        base_env.pop("XDG_CACHE_HOME", None)

        def env_for(home):
            os.makedirs(home, exist_ok=True)
            return dict(base_env, HOME=home)

        for books in args.books:
            nginx, urls = serve_catalog(d, pki, books, args.lists)
            try:
                results = measure_catalog(x, args, d, books, urls, env_for)
                log = os.path.join(d, f"nginx-{books}", "logs", "access.log")
                print_row(books, args.lists, results, dict(collections.Counter(catalog_bench.statuses(log))))
            finally:
                catalog_bench.stop_nginx(nginx)
            shutil.rmtree(os.path.join(d, f"www-{books}"), ignore_errors=True)
        xvfb.terminate()
        xvfb.wait()
    finally:
        shutil.rmtree(d, ignore_errors=True)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("build_dir")
    p.add_argument("--runs", type=int, default=11)
    p.add_argument("--books", type=lambda text: [int(n) for n in text.split(",")], default=[30000, 100000, 300000],
                   help="catalog sizes, comma-separated")
    p.add_argument("--lists", type=int, default=38)
    p.add_argument("--before", help="the venquil-downloader of an earlier build, measured beside")
    p.add_argument("--inner", action="store_true", help=argparse.SUPPRESS)
    args = p.parse_args()
    args.tool = os.path.abspath(os.path.join(args.build_dir, "src", "venquil-downloader"))
    args.minimal = os.path.abspath(os.path.join(args.build_dir, "bench", "minimal-window"))
    if args.inner:
        return inner(args)
    if os.geteuid() != 0 or shutil.which("unshare") is None:
        print("start-up: needs root and unshare (a private /etc/hosts, CA bundle and port 443); skipped")
        return 0
    return subprocess.call(["unshare", "-m", "-n", "--propagation", "private", sys.executable,
                            os.path.abspath(__file__), "--inner", *sys.argv[1:]])


if __name__ == "__main__":
    sys.exit(main())
