"""The catalog load as a user meets it: documents served compressed (nginx, gzip on), a first
start with an empty cache folder, a start with an unchanged catalog (every document revalidated),
on loopback and, where a private network namespace with a rate limit can be made, on a
simulated 20 Mbit/s line. The reference is curl --compressed fetching the same documents in one
invocation. Called from bench.py's catalog benchmark with its Bench object.

VENQUIL_BENCH_BASELINE may name the catalog command of an earlier build (its venquil-catalog-bench,
or the venquil-bench of a build before that one existed) whose catalog load is
measured beside, on the same server, as the figure before.
"""

import gzip
import os
import shutil
import signal
import socket
import subprocess
import time

MIB = 1 << 20
RATE = "20mbit"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def precompress(www, urls):
    """Each document beside its .gz, as nginx's gzip_static serves it (a CDN keeps them so)."""
    for url in urls:
        path = os.path.join(www, url.split("/", 3)[3])
        with open(path, "rb") as src, gzip.open(path + ".gz", "wb", compresslevel=6) as dst:
            shutil.copyfileobj(src, dst)
        shutil.copystat(path, path + ".gz")


VERSION = "zxx/ndrs/resources/tch_material/version/data_version.json"


def site(www, d, old_host, host, urls):
    """A root for a server at host: the documents linked from www, but a version document whose
    addresses name host (they are absolute)."""
    root = os.path.join(d, "www")
    for url in urls:
        rel = url.split("/", 3)[3]
        os.makedirs(os.path.dirname(os.path.join(root, rel)), exist_ok=True)
        if rel == VERSION:
            with open(os.path.join(www, rel), encoding="utf-8") as f:
                text = f.read().replace(old_host, host)
            with open(os.path.join(root, rel), "w", encoding="utf-8") as f:
                f.write(text)
            with gzip.open(os.path.join(root, rel) + ".gz", "wt", encoding="utf-8") as f:
                f.write(text)
        else:
            for suffix in ("", ".gz"):
                os.symlink(os.path.join(www, rel) + suffix, os.path.join(root, rel) + suffix)
    return root


def start_gzip_nginx(d, www, pki, port, netns=None):
    for sub in ("logs", "tmp"):
        os.makedirs(os.path.join(d, sub), exist_ok=True)
    conf = os.path.join(d, "nginx.conf")
    with open(conf, "w") as f:
        f.write(f"""
user root;
worker_processes 2;
daemon off;
pid {d}/nginx.pid;
error_log {d}/logs/error.log warn;
events {{ worker_connections 1024; }}
http {{
    log_format status "$uri $status";
    access_log {d}/logs/access.log status;
    sendfile on;
    tcp_nopush on;
    keepalive_requests 100000;
    keepalive_timeout 120s;
    types {{ application/json json; }}
    default_type application/octet-stream;
    gzip on;
    gzip_static on;
    gzip_types application/json;
    client_body_temp_path {d}/tmp/client;
    proxy_temp_path {d}/tmp/proxy;
    fastcgi_temp_path {d}/tmp/fastcgi;
    uwsgi_temp_path {d}/tmp/uwsgi;
    scgi_temp_path {d}/tmp/scgi;
    server {{
        listen 127.0.0.1:{port} ssl;
        ssl_certificate {pki}/server.pem;
        ssl_certificate_key {pki}/server.key;
        root {www};
    }}
}}
""")
    cmd = ["nginx", "-p", d, "-c", conf]
    if netns:
        cmd = ["ip", "netns", "exec", netns] + cmd
    proc = subprocess.Popen(cmd, start_new_session=True)
    for _ in range(100):
        probe = subprocess.run((["ip", "netns", "exec", netns] if netns else [])
                               + ["bash", "-c", f"exec 3<>/dev/tcp/127.0.0.1/{port}"],
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if probe.returncode == 0:
            return proc
        if proc.poll() is not None:
            break
        time.sleep(0.05)
    raise SystemExit("nginx (gzip) did not start; see " + os.path.join(d, "logs/error.log"))


def stop_nginx(proc):
    if proc is not None and proc.poll() is None:
        os.killpg(proc.pid, signal.SIGTERM)
        proc.wait()


def make_line(name):
    """A private network namespace whose loopback is limited to RATE; None and why when not."""
    if os.geteuid() != 0:
        return None, "not root"
    steps = [["ip", "netns", "add", name],
             ["ip", "netns", "exec", name, "ip", "link", "set", "lo", "mtu", "1500"],
             ["ip", "netns", "exec", name, "ip", "link", "set", "lo", "up"],
             # A token bucket: the rate of the line; no delay qdisc (netem) is available here.
             ["ip", "netns", "exec", name, "tc", "qdisc", "add", "dev", "lo", "root", "tbf",
              "rate", RATE, "burst", "32kb", "latency", "50ms"]]
    for step in steps:
        proc = subprocess.run(step, capture_output=True, text=True)
        if proc.returncode != 0:
            subprocess.run(["ip", "netns", "del", name], capture_output=True)
            return None, f"{' '.join(step[:4])}: {proc.stderr.strip() or proc.returncode}"
    return name, None


def statuses(log):
    """The statuses of the requests logged since the log was last emptied, and empties it."""
    with open(log) as f:
        lines = f.read().split("\n")
    open(log, "w").close()
    return [line.rsplit(" ", 1)[1] for line in lines if line.strip()]


def run(bench, measure, alternate, median):
    s = bench.sizes
    t = bench.table
    name = "6 catalog line"
    urls = bench.catalog_documents()
    www = bench.www
    pki = os.path.join(bench.tmp, "pki")
    precompress(www, urls)
    plain = sum(os.path.getsize(os.path.join(www, u.split("/", 3)[3])) for u in urls)
    packed = sum(os.path.getsize(os.path.join(www, u.split("/", 3)[3]) + ".gz") for u in urls)
    baseline = os.environ.get("VENQUIL_BENCH_BASELINE")

    def figures(place, host, wrap, log, unchanged_target, first_target):
        """Measures against the server at host, which serves site(..., host, ...)."""
        ca = bench.ca
        # The same documents from this server: only the host of each address differs.
        swapped = [u.replace(bench.host, host) for u in urls]
        config = os.path.join(bench.tmp, f"catalog-{place}.curl")
        with open(config, "w") as f:
            for url in swapped:
                f.write(f'url = "{url}"\noutput = "/dev/null"\n')
        first_dir = os.path.join(bench.tmp, f"cache-first-{place}")
        warm_dir = os.path.join(bench.tmp, f"cache-warm-{place}")

        def tool(folder):
            return measure(wrap([bench.catalog_tool, "catalog", ca, host, folder]), bench.tmp)

        def first():
            shutil.rmtree(first_dir, ignore_errors=True)
            return tool(first_dir)

        variants = [("first", first),
                    ("curl", lambda: measure(wrap(bench.curl + ["--compressed", "-K", config]), bench.tmp))]
        if baseline:
            variants.append(("before", lambda: measure(wrap([baseline, "catalog", ca, host]), bench.tmp)))
        r = alternate(s.runs, variants)
        # The unchanged catalog: the folder a first start filled, kept from run to run.
        shutil.rmtree(warm_dir, ignore_errors=True)
        tool(warm_dir)
        statuses(log)
        r["unchanged"] = [tool(warm_dir) for _ in range(s.runs)]
        answered = statuses(log)
        for run in r["first"] + r["unchanged"] + r.get("before", []):
            if run.out.get("books") != str(s.books):
                raise SystemExit("catalog did not place every book: " + run.stdout)
        if answered.count("304") != len(urls) * s.runs:
            raise SystemExit(f"unchanged catalog not revalidated: {answered}")

        wall = lambda key: median(r[key], lambda x: x.wall)
        rss = lambda key: median(r[key], lambda x: x.rss)
        label = f"{place}, {len(urls)} docs, {plain / MIB:.1f} MiB ({packed / MIB:.1f} gzip)"
        t.add(name, f"{label}, first start wall s", wall("first"), wall("curl"), "curl --compressed",
              f"<= {first_target}x", lambda a, b: a <= first_target * b)
        t.add(name, f"{place}, unchanged catalog wall s", wall("unchanged"), wall("first"), "first start",
              *unchanged_target)
        if baseline:
            t.add(name, f"{place}, before (full documents) wall s", wall("before"), wall("curl"),
                  "curl --compressed")
        t.add(name, f"{place}, first start peak MiB", rss("first"), rss("curl"), "curl", fmt="{:.1f}")
        t.add(name, f"{place}, unchanged peak MiB", rss("unchanged"), None, "", fmt="{:.1f}")
        if baseline:
            t.add(name, f"{place}, before peak MiB", rss("before"), None, "", fmt="{:.1f}")

    # Loopback.
    d = os.path.join(bench.tmp, "nginx-gzip")
    port = free_port()
    proc = start_gzip_nginx(d, site(www, d, bench.host, f"127.0.0.1:{port}", urls), pki, port)
    try:
        figures("loopback", f"127.0.0.1:{port}", lambda cmd: cmd, os.path.join(d, "logs/access.log"),
                ("<= 0.3x", lambda a, b: a <= 0.3 * b), 1.5)
    finally:
        stop_nginx(proc)

    # The 20 Mbit/s line, in a namespace of its own so that nothing else shares the limit.
    ns, why = make_line(f"venquil-bench-{os.getpid()}")
    if ns is None:
        t.note(name, f"{RATE} line not measured: {why}")
        return
    d = os.path.join(bench.tmp, "nginx-line")
    proc = None
    try:
        port = free_port()
        proc = start_gzip_nginx(d, site(www, d, bench.host, f"127.0.0.1:{port}", urls), pki, port, ns)
        figures(RATE, f"127.0.0.1:{port}", lambda cmd: ["ip", "netns", "exec", ns] + cmd,
                os.path.join(d, "logs/access.log"), ("<= 0.5 s", lambda a, b: a <= 0.5), 1.2)
    finally:
        stop_nginx(proc)
        subprocess.run(["ip", "netns", "del", ns], capture_output=True)
