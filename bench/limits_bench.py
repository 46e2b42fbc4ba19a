"""venquil-cli's limits and addresses as whole processes beside aria2c (run from bench.py as
"limits"): a batch under --limit-rate 2M, whose measured rate must be within a tenth of the
limit, and one file from two addresses whose first breaks off every answer after a quarter of
the file (bench/cut_proxy.py), where the tool must take the rest from the second without
fetching much twice. Bytes sent are counted by proxies in front of nginx (TLS included), one
per address. VENQUIL_BENCH_LIMITS=rate,addresses runs only those rows.
"""

import os
import shutil
import tempfile

import cut_proxy

MIB = 1 << 20
RATE = 2 * MIB


def run(bench, lib):
    s, t = bench.sizes, bench.table
    tool = os.path.join(bench.args.build_dir, "src", "venquil-cli")
    if not os.path.exists(tool):
        t.note("7 limits", "not measured: venquil-cli is not built")
        return
    home = tempfile.mkdtemp(prefix="limits-home-", dir=bench.tmp)
    folder = os.path.join(bench.out, "limits")

    def cli(host, *args):
        return ["env", "HOME=" + home, "XDG_STATE_HOME=" + home + "/state", "XDG_CACHE_HOME=" + home + "/cache",
                "VENQUIL_FILE_HOST=" + host, "VENQUIL_CA_FILE=" + bench.ca, "VENQUIL_ACCESS_TOKEN=bench",
                tool, "download", *args]

    def clean():
        shutil.rmtree(folder, ignore_errors=True)
        shutil.rmtree(os.path.join(home, "state"), ignore_errors=True)
        os.makedirs(folder)

    def write_links(name, links):
        path = os.path.join(bench.tmp, name)
        with open(path, "w") as f:
            f.write("\n".join(links) + "\n")
        return path

    def aria2c(*args):
        return ["aria2c", "-q", "--ca-certificate=" + bench.ca, "--allow-overwrite=true", "-d", folder, *args]

    rows = os.environ.get("VENQUIL_BENCH_LIMITS", "rate,addresses").split(",")
    if "rate" in rows:
        count, size = (4, 1 * MIB) if s.quick else (30, 2 * MIB)
        names = [f"files/limits/r{i:02d}.pdf" for i in range(count)]
        for name in names:
            lib.write_random(os.path.join(bench.www, name), size)
        urls = [f"https://{bench.host}/{name}" for name in names]
        ids = ["limits-r-%03d" % i for i in range(count)]
        links = write_links("limits-links.txt", lib.details_links(bench.www, bench.host, ids, lambda i: urls[i]))
        urls_file = write_links("limits-urls.txt", urls)
        r = lib.alternate(s.runs, [
            ("tool", lambda: lib.measure(cli(bench.host, "-d", folder, "-j", "16", "--limit-rate", "2M", "-i", links),
                                         bench.tmp)),
            ("aria2c", lambda: lib.measure(aria2c("-j16", "--max-overall-download-limit=2M", "-i", urls_file), bench.tmp)),
        ], clean)
        total = count * size
        label = "--limit-rate 2M, %d x %d MiB, MiB/s" % (count, size // MIB)
        lib.every_file_done(r["tool"], count, label)
        # Wall time of the whole process: start-up and the details documents count against it.
        t.add("7 limits", label, total / lib.median(r["tool"], lambda x: x.wall) / MIB,
              total / lib.median(r["aria2c"], lambda x: x.wall) / MIB, "aria2c", "2.0 +- 10 %",
              lambda a, _: abs(a * MIB / RATE - 1) <= 0.1)

    if "addresses" in rows:
        size = 8 * MIB if s.quick else int(os.environ.get("VENQUIL_BENCH_LIMITS_MIB", "256")) * MIB
        name = "files/limits/two.pdf"
        lib.write_random(os.path.join(bench.www, name), size)
        upstream = int(bench.host.rsplit(":", 1)[1])
        first_count = os.path.join(bench.tmp, "first.count")
        second_count = os.path.join(bench.tmp, "second.count")
        with cut_proxy.running(upstream, size // 4, first_count) as first, \
                cut_proxy.running(upstream, 0, second_count) as second:
            addresses = [f"https://127.0.0.1:{first}/{name}", f"https://127.0.0.1:{second}/{name}"]
            links = write_links("limits-two.txt", lib.details_links(bench.www, bench.host, ["limits-two"],
                                                                     lambda i: addresses[0],
                                                                     others=lambda i: addresses[1:]))
            both_file = write_links("limits-two-urls.txt", ["\t".join(addresses)])
            sent = {"tool": [], "aria2c": []}

            def counted(key, cmd):
                def go():
                    before = cut_proxy.passed(first_count) + cut_proxy.passed(second_count)
                    result = lib.measure(cmd, bench.tmp)
                    sent[key].append(cut_proxy.passed(first_count) + cut_proxy.passed(second_count) - before)
                    return result
                return go

            r = lib.alternate(s.runs, [
                ("tool", counted("tool", cli(bench.host, "-d", folder, "-i", links))),
                ("aria2c", counted("aria2c", aria2c("-i", both_file))),
            ], clean)
        label = "two addresses, the first cut at 25 %%, %d MiB" % (size // MIB)
        lib.every_file_done(r["tool"], 1, label)
        t.add("7 limits", label + ", wall s", lib.median(r["tool"], lambda x: x.wall),
              lib.median(r["aria2c"], lambda x: x.wall), "aria2c", "<= 1.1x", lambda a, b: a <= 1.1 * b)
        t.add("7 limits", label + ", bytes sent / file", sorted(sent["tool"])[len(sent["tool"]) // 2] / size,
              sorted(sent["aria2c"])[len(sent["aria2c"]) // 2] / size, "aria2c", "<= 1.05", lambda a, _: a <= 1.05)
    shutil.rmtree(home, ignore_errors=True)
    shutil.rmtree(folder, ignore_errors=True)
