"""venquil-cli's parts beside aria2c (run from bench.py as "parts"): one big file from a
server that gives each connection 4 MiB/s (nginx limit_rate under /slow/), against
aria2c -x8 -s8 -k1M; and batches of many files at full speed (32 x 32 MiB, 500 x 1 MiB) against
aria2c -j16, which the parts must not slow. VENQUIL_BENCH_PARTS=one,many runs only those rows.
"""

import os
import shutil
import tempfile

MIB = 1 << 20
PER_CONNECTION = 4 * MIB  # the limit_rate of /slow/ in bench.py's nginx


def run(bench, lib):
    s, t = bench.sizes, bench.table
    tool = os.path.join(bench.args.build_dir, "src", "venquil-cli")
    if not os.path.exists(tool):
        t.note("8 parts", "not measured: venquil-cli is not built")
        return
    home = tempfile.mkdtemp(prefix="parts-home-", dir=bench.tmp)
    folder = os.path.join(bench.out, "parts")

    def cli(*args):
        return ["env", "HOME=" + home, "XDG_STATE_HOME=" + home + "/state", "XDG_CACHE_HOME=" + home + "/cache",
                "VENQUIL_FILE_HOST=" + bench.host, "VENQUIL_CA_FILE=" + bench.ca, "VENQUIL_ACCESS_TOKEN=bench",
                tool, "download", "-d", folder, *args]

    def aria2c(*args):
        return ["aria2c", "-q", "--ca-certificate=" + bench.ca, "--allow-overwrite=true", "-d", folder, *args]

    def clean():
        shutil.rmtree(folder, ignore_errors=True)
        shutil.rmtree(os.path.join(home, "state"), ignore_errors=True)
        os.makedirs(folder)

    def write_lines(name, lines):
        path = os.path.join(bench.tmp, name)
        with open(path, "w") as f:
            f.write("\n".join(lines) + "\n")
        return path

    def files(prefix, count, size, sub=""):
        names = [f"files/{sub}parts/{prefix}{i:03d}.pdf" for i in range(count)]
        for name in names:
            lib.write_random(os.path.join(bench.www, name), size)
        urls = [f"https://{bench.host}/{name}" for name in names]
        ids = [f"parts-{prefix}-{i:03d}" for i in range(count)]
        # One address each: aria2c is given the same one.
        links = write_lines(f"parts-{prefix}-links.txt", lib.details_links(bench.www, bench.host, ids,
                                                                           lambda i: urls[i], others=lambda i: []))
        return links, write_lines(f"parts-{prefix}-urls.txt", urls)

    rows = os.environ.get("VENQUIL_BENCH_PARTS", "one,many").split(",")
    if "one" in rows:
        size = 32 * MIB if s.quick else 256 * MIB
        links, urls = files("one", 1, size, "slow/")
        r = lib.alternate(s.runs, [
            ("tool", lambda: lib.measure(cli("-i", links), bench.tmp)),
            ("aria2c", lambda: lib.measure(aria2c("-x8", "-s8", "-k1M", "-i", urls), bench.tmp)),
        ], clean)
        label = "one %d MiB file, 4 MiB/s per connection, wall s" % (size // MIB)
        lib.every_file_done(r["tool"], 1, label)
        t.add("8 parts", label, lib.median(r["tool"], lambda x: x.wall), lib.median(r["aria2c"], lambda x: x.wall),
              "aria2c -x8 -s8 -k1M", "<= 1.1x", lambda a, b: a <= 1.1 * b)
        t.note("8 parts", "one connection at 4 MiB/s would take %.0f s for it" % (size / PER_CONNECTION))
    if "many" in rows:
        for count, size in ((4, 16 * MIB), (20, 1 * MIB)) if s.quick else ((32, 32 * MIB), (500, 1 * MIB)):
            links, urls = files(f"m{count}-", count, size)
            r = lib.alternate(s.runs, [
                ("tool", lambda: lib.measure(cli("-j", "16", "-i", links), bench.tmp)),
                ("aria2c", lambda: lib.measure(aria2c("-j16", "-i", urls), bench.tmp)),
            ], clean)
            label = "%d x %d MiB at full speed, wall s" % (count, size // MIB)
            lib.every_file_done(r["tool"], count, label)
            t.add("8 parts", label, lib.median(r["tool"], lambda x: x.wall), lib.median(r["aria2c"], lambda x: x.wall),
                  "aria2c -j16", "<= 1.0x", lambda a, b: a <= 1.0 * b)
    shutil.rmtree(home, ignore_errors=True)
    shutil.rmtree(folder, ignore_errors=True)
