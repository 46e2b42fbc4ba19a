#!/usr/bin/env python3
"""Runs the benchmarks against a loopback nginx and prints one table (started by bench/run).

Every measured run is a process of its own, started through GNU time, so that CPU time
(user + sys) and peak resident memory are taken the same way for the tool and for curl and
aria2c; wall time is taken here around the process. Tool and reference alternate run by run
and the table shows the medians.
"""

import argparse
import json
import os
import random
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time

import catalog_bench
import engine_bench

MIB = 1 << 20


class Sizes:
    def __init__(self, quick):
        self.quick = quick
        self.runs = 1 if quick else 5
        self.big_file = 4 * MIB if quick else 1024 * MIB
        self.small_file = 1 * MIB if quick else 64 * MIB
        # VENQUIL_BENCH_BATCH=COUNTxMIB (e.g. 2000x1) sizes the batch otherwise.
        self.batch_count = 4 if quick else 32
        self.batch_file = 1 * MIB if quick else 32 * MIB
        if os.environ.get("VENQUIL_BENCH_BATCH"):
            count, mib = os.environ["VENQUIL_BENCH_BATCH"].split("x")
            self.batch_count, self.batch_file = int(count), int(mib) * MIB
        self.links = 10 if quick else 100
        self.books = 1000 if quick else 30000
        self.book_lists = 2 if quick else 6
        # Ten keystrokes; the first four match every title of the generated catalog, as the
        # opening words of most real textbook titles do.
        self.search_query = "义务教育 第2层 7"
        # The same with the forgiving rules at work: a character wrong in the first term (no
        # exact match, so every book is compared with one character allowed wrong), then a term
        # nothing holds (so the closest title is looked for among them all).
        self.search_typo_query = "义务教肓 第二层 物理"


# ---------------------------------------------------------------- server and data

def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def make_pki(d):
    """A throw-away CA and a server certificate it signed for 127.0.0.1."""
    def ssl(*args):
        subprocess.run(["openssl", *args], check=True, cwd=d,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    ssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=bench CA",
        "-keyout", "ca.key", "-out", "ca.pem",
        "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign")
    ssl("req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=127.0.0.1",
        "-keyout", "server.key", "-out", "server.csr")
    with open(os.path.join(d, "ext.cnf"), "w") as f:
        f.write("subjectAltName=IP:127.0.0.1\nextendedKeyUsage=serverAuth\n")
    ssl("x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
        "-CAcreateserial", "-days", "2", "-extfile", "ext.cnf", "-out", "server.pem")
    return os.path.join(d, "ca.pem")


def start_nginx(d, port, http2=False):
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
    log_format conn '$pid $connection $status';
    access_log {d}/logs/access.log conn;
    sendfile on;
    tcp_nopush on;
    keepalive_requests 100000;
    keepalive_timeout 120s;
    types {{ application/json json; application/pdf pdf; }}
    default_type application/octet-stream;
    client_body_temp_path {d}/tmp/client;
    proxy_temp_path {d}/tmp/proxy;
    fastcgi_temp_path {d}/tmp/fastcgi;
    uwsgi_temp_path {d}/tmp/uwsgi;
    scgi_temp_path {d}/tmp/scgi;
    server {{
        listen 127.0.0.1:{port} ssl{" http2" if http2 else ""};
        ssl_certificate {d}/pki/server.pem;
        ssl_certificate_key {d}/pki/server.key;
        root {d}/www;
        # Each request (and so each connection) at 4 MiB/s, as a CDN that shares its line does.
        location /files/slow/ {{ limit_rate 4m; }}
    }}
}}
""")
    proc = subprocess.Popen(["nginx", "-p", d, "-c", conf], start_new_session=True)
    for _ in range(100):
        with socket.socket() as s:
            if s.connect_ex(("127.0.0.1", port)) == 0:
                return proc
        if proc.poll() is not None:
            break
        time.sleep(0.05)
    raise SystemExit("nginx did not start; see " + os.path.join(d, "logs/error.log"))


def write_random(path, size):
    """A file of size random bytes that begins as a PDF does: the tool refuses any other body."""
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        header = b"%PDF-1.7\n"[:size]
        f.write(header)
        left = size - len(header)
        while left:
            n = min(left, 4 * MIB)
            f.write(os.urandom(n))
            left -= n


def write_json(path, value):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as f:
        json.dump(value, f, ensure_ascii=False, separators=(",", ":"))


DETAILS = "zxx/ndrv2/resources/tch_material/details/"


def details_links(www, host, ids, file_of, others=None):
    """Writes a textbook details document for every id and returns the page links. The pdf
    item's later addresses are others(i); by default one mirror that answers 404, as a host
    that lacks the file would (the tool asks it only when the first address fails)."""
    if others is None:
        others = lambda i: [f"https://{host}/mirror/{i}.pdf"]  # noqa: E731
    links = []
    for i, content_id in enumerate(ids):
        write_json(os.path.join(www, DETAILS + content_id + ".json"), {
            "id": content_id,
            "title": f"测试教材 {i:03d}",
            "resource_type_code": "assets_document",
            "ti_items": [
                {"lc_ti_format": "jpg", "ti_storages": [f"https://{host}/covers/{content_id}.jpg"]},
                {"lc_ti_format": "pdf", "ti_storages": [file_of(i), *others(i)],
                 "ti_size": 1 << 24, "ti_md5": "%032x" % i},
            ],
        })
        links.append(f"https://portal.example/tchMaterial/detail?contentType=assets_document"
                     f"&contentId={content_id}&catalogType=tchMaterial&subCatalog=tchMaterial")
    return links


def make_catalog(www, host, books, lists, seed=7):
    """A catalog shaped like the service's: five top-level tags, four to six levels, the books
    at the leaves, spread over several book-list documents. Returns the document addresses."""
    rng = random.Random(seed)
    serial = iter(range(1, 10**9))

    def tag_id():
        return "%08x-0000-4000-8000-%012x" % (rng.getrandbits(32), next(serial))

    leaves = []  # (tag path, names)

    def level(depth, max_depth, path, names, fanout):
        if depth == max_depth:
            leaves.append((path, names))
            return None
        children = []
        for k in range(fanout[depth]):
            tid = tag_id()
            name = f"第{depth}层 {k + 1}"
            children.append({"tag_id": tid, "tag_name": name,
                             "hierarchies": level(depth + 1, max_depth, path + [tid], names + [name], fanout)})
        return [{"hierarchy_name": f"层级{depth}", "ext": {"depth": depth}, "children": children}]

    top = []
    # Depth of the books below the root: four to six levels, as in the real catalog.
    for t, depth in enumerate((4, 4, 5, 5, 6)):
        tid = tag_id()
        fanout = [1, 12, 5, 4, 2, 2][:depth]
        name = ["小学", "初中", "高中", "特殊教育", "小学（五•四学制）"][t]
        top.append({"tag_id": tid, "tag_name": name,
                    "hierarchies": level(1, depth, [tid], [name], fanout)})
    root = "ndrv2"
    write_json(os.path.join(www, "zxx/ndrs/tags/tch_material_tag.json"),
               {"hierarchies": [{"hierarchy_name": "电子教材", "children": top}]})

    per_list = (books + lists - 1) // lists
    urls = []
    for part in range(lists):
        entries = []
        for n in range(part * per_list, min(books, (part + 1) * per_list)):
            path, names = leaves[n % len(leaves)]
            bid = "%08x-%04x-4%03x-9%03x-%012x" % (rng.getrandbits(32), rng.getrandbits(16),
                                                   rng.getrandbits(12), rng.getrandbits(12), n)
            entries.append({
                "id": bid,
                "title": "义务教育教科书 " + " ".join(names[1:]) + f" 第{n}册",
                "resource_type_code": "assets_document",
                "resource_type_code_name": "教材",
                "language": "zh-CN",
                "tag_paths": ["/".join([root] + path)],
                "tag_list": [{"tag_id": p, "tag_name": nm, "tag_dimension_id": f"zxxd{i}",
                              "order_num": i} for i, (p, nm) in enumerate(zip(path, names))],
                "provider_list": [{"id": "p%04d" % (n % 97), "name": "人民教育出版社", "type": "publisher"}],
                "create_time": "2023-06-%02dT08:00:00.000+0800" % (n % 28 + 1),
                "update_time": "2024-01-%02dT10:30:00.000+0800" % (n % 28 + 1),
                "custom_properties": {"format": "pdf", "size": 20000000 + n, "page_count": 120 + n % 80,
                                      "preview": {f"Slide{k}": f"https://{host}/p/{bid}/{k}.jpg" for k in range(1, 3)}},
            })
        name = f"zxx/ndrs/resources/tch_material/version/parts/part_{part}.json"
        write_json(os.path.join(www, name), entries)
        urls.append(f"https://{host}/{name}")
    write_json(os.path.join(www, "zxx/ndrs/resources/tch_material/version/data_version.json"),
               {"module": "tch_material", "module_version": 1700000000, "urls": ",".join(urls)})
    return [f"https://{host}/zxx/ndrs/tags/tch_material_tag.json",
            f"https://{host}/zxx/ndrs/resources/tch_material/version/data_version.json"] + urls


# ---------------------------------------------------------------- measuring

class Run:
    def __init__(self, wall, cpu, rss_kib, stdout, switches=None):
        self.wall, self.cpu, self.rss = wall, cpu, rss_kib / 1024.0
        self.switches = switches  # voluntary context switches, as GNU time counts them
        self.out = {}
        for line in stdout.splitlines():
            if "=" in line:
                key, value = line.split("=", 1)
                self.out[key.strip()] = value.strip()
        self.stdout = stdout


def measure(cmd, tmp):
    """Runs cmd once under GNU time: wall seconds, CPU seconds (user + sys), peak RSS in MiB and
    voluntary context switches."""
    out = os.path.join(tmp, "time.out")
    start = time.perf_counter()
    proc = subprocess.run(["/usr/bin/time", "-f", "%U %S %M %w", "-o", out, *cmd],
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    wall = time.perf_counter() - start
    if proc.returncode != 0:
        sys.stderr.write(proc.stderr)
        raise SystemExit(f"failed ({proc.returncode}): {' '.join(cmd[:6])} ...")
    with open(out) as f:
        user, system, rss, switches = f.read().split()[-4:]
    return Run(wall, float(user) + float(system), int(rss), proc.stdout, int(switches))


def alternate(runs, variants, before=None):
    """Runs every variant once per round, in rotating order, and returns the runs per variant."""
    results = {name: [] for name, _ in variants}
    for r in range(runs):
        order = variants[r % len(variants):] + variants[:r % len(variants)]
        for name, run in order:
            if before:
                before()
            results[name].append(run())
    return results


def every_file_done(runs, count, label):
    """Stops the bench when a venquil-cli run did not print a 完成 line for each of count files."""
    for out in runs:
        if len([line for line in out.stdout.splitlines() if line.startswith("完成\t")]) != count:
            raise SystemExit(f"venquil-cli did not finish every file of {label}: " + out.stdout[-500:])


def median(runs, key):
    return statistics.median(key(r) for r in runs)


def curl_config(path, urls, output=lambda url: "/dev/null"):
    with open(path, "w") as f:
        for url in urls:
            f.write(f'url = "{url}"\noutput = "{output(url)}"\n')
    return path


# ---------------------------------------------------------------- the table

class Table:
    def __init__(self):
        self.rows = []
        self.missed = []

    def add(self, bench, figure, tool, ref, ref_name, target=None, check=None, fmt="{:.3f}"):
        ratio = "" if ref in (None, 0) or tool is None else f"{tool / ref:.2f}"
        verdict = ""
        if check is not None:
            ok = check(tool, ref)
            verdict = "met" if ok else "MISSED"
            if not ok:
                self.missed.append(f"{bench}: {figure}")
        self.rows.append((bench, figure, fmt.format(tool) if tool is not None else "-",
                          (fmt.format(ref) + " " + ref_name) if ref is not None else "-",
                          ratio, target or "", verdict))

    def note(self, bench, text):
        self.rows.append((bench, text, "", "", "", "", ""))

    def print(self, quick):
        head = ("benchmark", "figure", "tool", "reference", "ratio", "target", "")
        if quick:
            self.rows = [row[:6] + ("",) for row in self.rows]
        widths = [max(len(str(row[i])) for row in [head] + self.rows) for i in range(7)]
        for row in [head] + self.rows:
            print("  ".join(str(c).ljust(w) for c, w in zip(row, widths)).rstrip())


# ---------------------------------------------------------------- the benchmarks

class Bench(engine_bench.EngineBenches):
    def __init__(self, args, sizes, tmp, host, ca, out):
        self.args, self.sizes, self.tmp, self.host, self.ca = args, sizes, tmp, host, ca
        self.out = out
        self.www = os.path.join(tmp, "www")
        self.tool = os.path.join(args.build_dir, "bench", "venquil-bench")
        # The catalog's commands run in a process without the widget libraries.
        self.catalog_tool = os.path.join(args.build_dir, "bench", "venquil-catalog-bench")
        self.commands = {}
        for tool in (self.tool, self.catalog_tool):
            for command in subprocess.run([tool, "commands"], check=True, capture_output=True,
                                          text=True).stdout.split():
                self.commands[command] = tool
        self.curl = ["curl", "-s", "-S", "--fail", "--cacert", ca]
        self.table = Table()
        self.catalog_urls = None

    def catalog_documents(self):
        """The generated catalog, written once for the benchmarks that load it."""
        if self.catalog_urls is None:
            self.catalog_urls = make_catalog(self.www, self.host, self.sizes.books, self.sizes.book_lists)
        return self.catalog_urls

    def url(self, path):
        return f"https://{self.host}/{path}"

    def tool_cmd(self, command, *args):
        return [self.commands.get(command, self.tool), command, self.ca, self.host, *args]

    def missing(self, bench, command, what):
        if command in self.commands:
            return False
        self.table.note(bench, f"not measured: {what} is not built yet")
        return True

    # 1. One large file through the transfer path against curl -o.
    def transfer(self):
        bench = "1 transfer"
        if self.missing(bench, "transfer", "the transfer command (download_file)"):
            return
        s = self.sizes
        big, small = "files/big.bin", "files/small.bin"
        write_random(os.path.join(self.www, big), s.big_file)
        write_random(os.path.join(self.www, small), s.small_file)
        # The tool is handed the page link, as a user would: the one details document it
        # resolves first costs about a millisecond beside the file.
        link = dict(zip((big, small), details_links(self.www, self.host, ["t-big", "t-small"],
                                                     lambda i: self.url((big, small)[i]))))
        out = os.path.join(self.out, "transfer.pdf")
        os.makedirs(os.path.dirname(out), exist_ok=True)

        def clean():
            if os.path.exists(out):
                os.remove(out)

        def variants(path):
            return [("tool", lambda: measure(self.tool_cmd("transfer", link[path], out), self.tmp)),
                    ("curl", lambda: measure(self.curl + ["-o", out, self.url(path)], self.tmp))]

        r = alternate(s.runs, variants(big), clean)
        size_big = "%d MiB" % (s.big_file // MIB)
        for run in r["tool"]:
            if run.out.get("written") != str(s.big_file):
                raise SystemExit(f"transfer wrote {run.out.get('written')} bytes, not {s.big_file}")
        wall = (median(r["tool"], lambda x: x.wall), median(r["curl"], lambda x: x.wall))
        cpu = (median(r["tool"], lambda x: x.cpu), median(r["curl"], lambda x: x.cpu))
        rss = (median(r["tool"], lambda x: x.rss), median(r["curl"], lambda x: x.rss))
        t = self.table
        t.add(bench, f"{size_big} wall s", *wall, "curl", "<= 1.05x", lambda a, b: a <= 1.05 * b)
        t.add(bench, f"{size_big} CPU s", *cpu, "curl", "<= 1.2x", lambda a, b: a <= 1.2 * b)
        t.add(bench, f"{size_big} peak MiB", *rss, "curl", "<= curl+20", lambda a, b: a <= b + 20, "{:.1f}")
        r2 = alternate(s.runs, variants(small), clean)
        rss_small = (median(r2["tool"], lambda x: x.rss), median(r2["curl"], lambda x: x.rss))
        t.add(bench, "%d MiB peak MiB" % (s.small_file // MIB), *rss_small, "curl",
              f"{size_big} within 2", lambda a, b: abs(rss[0] - a) <= 2, "{:.1f}")
        clean()

    # 2. Many files at once through the batch in folder mode against aria2c and curl -Z.
    def batch(self):
        bench = "2 batch"
        if self.missing(bench, "batch", "the batch command (download)"):
            return
        s = self.sizes
        files = [f"files/batch/{i:02d}.pdf" for i in range(s.batch_count)]
        for f in files:
            write_random(os.path.join(self.www, f), s.batch_file)
        history = os.path.join(self.tmp, "download-history.json")
        ids = ["b%05d-batch" % i for i in range(s.batch_count)]
        links = details_links(self.www, self.host, ids, lambda i: self.url(files[i]))
        links_file = os.path.join(self.tmp, "batch-links.txt")
        with open(links_file, "w") as f:
            f.write("\n".join(links) + "\n")
        urls_file = os.path.join(self.tmp, "batch-urls.txt")
        with open(urls_file, "w") as f:
            f.write("\n".join(self.url(x) for x in files) + "\n")
        folder = os.path.join(self.out, "batch")

        def clean():
            shutil.rmtree(folder, ignore_errors=True)
            os.makedirs(folder)

        n = str(s.batch_count)
        variants = [
            ("tool", lambda: measure(self.tool_cmd("batch", folder, links_file), self.tmp)),
            # The same batch with the download list shown (offscreen), for its UI thread's stall.
            ("tool+list", lambda: measure(["env", "VENQUIL_BENCH_LIST=1", "QT_QPA_PLATFORM=offscreen",
                                           "VENQUIL_BENCH_HISTORY=" + history]
                                          + self.tool_cmd("batch", folder, links_file), self.tmp)),
        ]
        # Thousands of files at once are beyond the references (aria2c refuses such a -j, curl -Z
        # would open a connection per file): such a batch is the tool's alone, list shown and hidden.
        references = s.batch_count <= 256
        variants += [] if not references else [
            ("aria2c", lambda: measure(["aria2c", "-q", "-j" + n, "--ca-certificate=" + self.ca,
                                        "--allow-overwrite=true", "-d", folder, "-i", urls_file], self.tmp)),
            ("curl", lambda: measure(self.curl + ["-Z", "--parallel-max", n, "--output-dir", folder,
                                                  "--remote-name-all"] + [self.url(x) for x in files],
                                     self.tmp)),
        ]
        r = alternate(s.runs, variants, clean)
        for run in r["tool"]:
            if run.out.get("files") != n or run.out.get("failed") != "0":
                raise SystemExit("batch did not write every file: " + run.stdout)
        t = self.table
        label = f"{n} x {s.batch_file // MIB} MiB"
        if not references:
            t.note(bench, f"{label}: aria2c and curl -Z left out at this size")
        for figure, key, fmt in (("wall s", lambda x: x.wall, "{:.3f}"), ("CPU s", lambda x: x.cpu, "{:.3f}"),
                                 ("peak MiB", lambda x: x.rss, "{:.1f}")):
            tool = median(r["tool"], key)
            if not references:
                t.add(bench, f"{label} {figure}", tool, None, "", fmt=fmt)
                continue
            if figure == "wall s":
                t.add(bench, f"{label} {figure}", tool, median(r["aria2c"], key), "aria2c", "<= 1.0x",
                      lambda a, b: a <= b, fmt)
            else:
                t.add(bench, f"{label} {figure}", tool, median(r["aria2c"], key), "aria2c", fmt=fmt)
            t.add(bench, f"{label} {figure}", tool, median(r["curl"], key), "curl -Z", fmt=fmt)
        # The UI thread's stall: how late its 5 ms timer fired, at worst and in the median firing.
        for variant, shown in (("tool", ""), ("tool+list", ", download list shown")):
            worst = median(r[variant], lambda x: float(x.out["ui_stall_ms"]))
            t.add(bench, "UI stall ms" + shown, worst, None, "", "<= 50", lambda a, b: a <= 50, "{:.1f}")
            middle = median(r[variant], lambda x: float(x.out["ui_stall_median_ms"]))
            t.add(bench, "UI stall median ms" + shown, middle, None, "", "<= 20", lambda a, b: a <= 20, "{:.2f}")
            t.note(bench, f"UI stall ms{shown}, worst of each run: "
                   + " ".join(run.out["ui_stall_ms"] for run in r[variant]))
        t.add(bench, f"{label} wall s, download list shown", median(r["tool+list"], lambda x: x.wall),
              median(r["tool"], lambda x: x.wall), "tool", fmt="{:.3f}")
        # The history's writes, on their own thread, as a share of the batch's wall time.
        share = median(r["tool+list"], lambda x: float(x.out["history_write_ms"]) / 10.0 / x.wall)
        t.add(bench, "history writes, % of the batch's wall time", share, None, "", "<= 5",
              lambda a, b: a <= 5, "{:.2f}")
        shutil.rmtree(folder, ignore_errors=True)

    # 3. Links resolved one after another against curl fetching the same documents.
    def resolve(self):
        bench = "3 resolve"
        if self.missing(bench, "resolve", "the resolve command (parse)"):
            return
        s = self.sizes
        ids = ["%08d-0000-4000-8000-resolve" % i for i in range(s.links)]
        links = details_links(self.www, self.host, ids, lambda i: self.url(f"files/r{i}.pdf"))
        links_file = os.path.join(self.tmp, "resolve-links.txt")
        with open(links_file, "w") as f:
            f.write("\n".join(links) + "\n")
        config = curl_config(os.path.join(self.tmp, "resolve.curl"),
                             [self.url(DETAILS + i + ".json") for i in ids])
        empty = os.path.join(self.tmp, "no-links.txt")
        open(empty, "w").close()
        variants = [("tool", lambda: measure(self.tool_cmd("resolve", links_file), self.tmp)),
                    ("start", lambda: measure(self.tool_cmd("resolve", empty), self.tmp)),
                    ("curl", lambda: measure(self.curl + ["-w", "%{num_connects}\\n", "-K", config],
                                             self.tmp))]
        # A run takes some 20 ms: more rounds keep the median steady.
        r = alternate(max(s.runs, 11) if not s.quick else 1, variants)
        for run in r["tool"]:
            if run.out.get("resolved") != str(s.links):
                raise SystemExit("resolve did not resolve every link: " + run.stdout)
        tls_tool = median(r["tool"], lambda x: int(x.out["connections"]))
        tls_curl = median(r["curl"], lambda x: sum(int(v) for v in x.stdout.split()))
        t = self.table
        t.add(bench, f"{s.links} links wall s", median(r["tool"], lambda x: x.wall),
              median(r["curl"], lambda x: x.wall), "curl", "<= 1.2x", lambda a, b: a <= 1.2 * b)
        t.add(bench, "TLS connections", tls_tool, tls_curl, "curl", "== 1", lambda a, b: a == 1, "{:.0f}")
        # The same process without a link: Qt, libcurl and the libraries loading, which the
        # program pays once at start, not per batch.
        t.add(bench, "tool start-up, no link, s", median(r["start"], lambda x: x.wall), None, "")

    # 4. The catalog load against curl fetching the same documents.
    def catalog(self):
        bench = "4 catalog"
        if self.missing(bench, "catalog", "the catalog command (fetch_resource_list)"):
            return
        s = self.sizes
        urls = self.catalog_documents()
        total = sum(os.path.getsize(os.path.join(self.www, u.split("/", 3)[3])) for u in urls)
        config = curl_config(os.path.join(self.tmp, "catalog.curl"), urls)
        variants = [("tool", lambda: measure(self.tool_cmd("catalog"), self.tmp)),
                    ("curl", lambda: measure(self.curl + ["-K", config], self.tmp))]
        r = alternate(s.runs, variants)
        for run in r["tool"]:
            if run.out.get("books") != str(s.books):
                raise SystemExit("catalog did not place every book: " + run.stdout)
        t = self.table
        label = f"{s.books} books, {len(urls)} docs, {total / MIB:.1f} MiB"
        t.add(bench, f"{label} wall s", median(r["tool"], lambda x: x.wall),
              median(r["curl"], lambda x: x.wall), "curl", "<= 1.5x", lambda a, b: a <= 1.5 * b)
        t.add(bench, "peak MiB", median(r["tool"], lambda x: x.rss), median(r["curl"], lambda x: x.rss),
              "curl", fmt="{:.1f}")
        catalog_bench.run(self, measure, alternate, median)

    # 5. The search index over the loaded catalog, and a query typed key by key, against a
    #    plain scan of the display names for each keystroke.
    def search(self):
        bench = "5 search"
        if self.missing(bench, "search", "the search command (CatalogSearch)"):
            return
        s = self.sizes
        self.catalog_documents()
        t = self.table
        for label, query in (("", s.search_query), ("typo ", s.search_typo_query)):
            runs = [measure(self.tool_cmd("search", query), self.tmp) for _ in range(s.runs)]
            for run in runs:
                if run.out.get("books") != str(s.books):
                    raise SystemExit("search did not index every book: " + run.stdout)

            def fig(key):
                return median(runs, lambda x: float(x.out[key]))

            keys = runs[0].out["keystrokes"]
            if not label:
                t.add(bench, f"{s.books} books, index build ms", fig("build_ms"), None, "", fmt="{:.1f}")
                t.add(bench, "index heap MiB", fig("index_mib"), None, "", fmt="{:.1f}")
            t.add(bench, f"{label}{keys} keystrokes, median ms", fig("key_median_ms"), fig("scan_median_ms"), "scan",
                  fmt="{:.2f}")
            # The target is set on the CPU time below; the wall time also counts the waits of a loaded
            # machine. The first query keeps its earlier target on the wall time as well.
            if label:
                t.add(bench, f"{label}{keys} keystrokes, worst ms", fig("key_worst_ms"), fig("scan_worst_ms"), "scan",
                      fmt="{:.2f}")
            else:
                t.add(bench, f"{keys} keystrokes, worst ms", fig("key_worst_ms"), fig("scan_worst_ms"), "scan",
                      "<= 10", lambda a, b: a <= 10, "{:.2f}")
            # The thread's CPU time: what a keystroke costs however busy the machine is.
            t.add(bench, f"{label}{keys} keystrokes, median CPU ms", fig("key_cpu_median_ms"), None, "", fmt="{:.2f}")
            t.add(bench, f"{label}{keys} keystrokes, worst CPU ms", fig("key_cpu_worst_ms"), None, "", "<= 10",
                  lambda a, b: a <= 10, "{:.2f}")
            t.note(bench, f"\"{query}\", CPU ms of each keystroke (first run's last round): "
                   + runs[0].out.get("key_cpu_last_round_ms", ""))
            t.note(bench, f"\"{query}\": {runs[0].out['matches']} matches"
                   + (f", suggestion: {runs[0].out['suggestion']}" if runs[0].out.get("suggestion") else ""))


import resume_bench  # noqa: E402  retry and resume, in a module of its own
Bench.resume = lambda self: resume_bench.run(self, details_links, write_random)
import cli_bench  # noqa: E402  venquil-cli beside curl and aria2c
Bench.cli = lambda self: cli_bench.run(self, sys.modules[__name__])
import limits_bench  # noqa: E402  venquil-cli's limits and addresses beside aria2c
Bench.limits = lambda self: limits_bench.run(self, sys.modules[__name__])
import parts_bench  # noqa: E402  a big file in parts, and batches of many files, beside aria2c
Bench.parts = lambda self: parts_bench.run(self, sys.modules[__name__])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--quick", action="store_true", help="small sizes, one run each, no targets")
    parser.add_argument("--build-dir", required=True)
    parser.add_argument("--runs", type=int, help="runs per benchmark (default 5, --quick 1)")
    parser.add_argument("--only", help="comma-separated benchmarks: transfer,batch,resolve,catalog,search,resume,cli,limits,parts")
    parser.add_argument("--http2", action="store_true",
                        help="the server and the tool speak HTTP/2 (default HTTP/1.1)")
    args = parser.parse_args()
    sizes = Sizes(args.quick)
    if args.runs:
        sizes.runs = args.runs

    tmp = tempfile.mkdtemp(prefix="venquil-bench-")
    # Downloads are written to memory (tmpfs) when there is room, so that the disk's write-back
    # does not blur a comparison of the tools.
    out_root = None
    if os.path.isdir("/dev/shm") and shutil.disk_usage("/dev/shm").free > 4 * sizes.big_file:
        out_root = tempfile.mkdtemp(prefix="venquil-bench-", dir="/dev/shm")
    nginx = None

    def stop(*_):
        raise SystemExit("interrupted")

    signal.signal(signal.SIGTERM, stop)
    try:
        os.makedirs(os.path.join(tmp, "pki"))
        ca = make_pki(os.path.join(tmp, "pki"))
        port = free_port()
        if args.http2:
            os.environ["VENQUIL_BENCH_HTTP2"] = "1"
        nginx = start_nginx(tmp, port, args.http2)
        bench = Bench(args, sizes, tmp, f"127.0.0.1:{port}", ca, out_root or os.path.join(tmp, "out"))
        chosen = (args.only or "transfer,batch,resolve,catalog,search,resume,cli,limits,parts," + ",".join(engine_bench.NAMES)).split(",")
        for name in chosen:
            print(f"== {name}", flush=True)
            getattr(bench, name)()
        print()
        print(f"cores: {os.cpu_count()}, runs: {sizes.runs}, load average: "
              + " ".join("%.2f" % x for x in os.getloadavg()))
        bench.table.print(args.quick)
        if not args.quick and bench.table.missed:
            print("targets missed: " + "; ".join(bench.table.missed))
            return 1
        return 0
    finally:
        if nginx is not None:
            os.killpg(nginx.pid, signal.SIGTERM)
            nginx.wait()
        shutil.rmtree(tmp, ignore_errors=True)
        if out_root:
            shutil.rmtree(out_root, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
