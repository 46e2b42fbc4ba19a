"""venquil-cli as a whole process (start-up included) beside curl -Z and aria2c on the same
files (run from bench.py as "cli"): one large file, a batch of medium files, many small files,
and links behind a proxy that adds 50 ms each way. Every tool fetches as many files at once
(venquil-cli's default, 16); venquil-cli is handed page links and resolves them first, the
others get the file addresses; "aria2c +docs" is aria2c given the details documents too, the
requests venquil-cli makes, without the wait for each document. Each venquil-cli run starts with an empty resume index, so
nothing is skipped. VENQUIL_BENCH_CLI=big,medium,small,delayed (any of them) runs only those rows.
"""

import os
import shutil
import tempfile

import delay_proxy

MIB = 1 << 20
DELAY_MS = 50
AT_ONCE = 16


def run(bench, lib):
    s, t = bench.sizes, bench.table
    tool = os.path.join(bench.args.build_dir, "src", "venquil-cli")
    if not os.path.exists(tool):
        t.note("6 cli", "not measured: venquil-cli is not built")
        return
    home = tempfile.mkdtemp(prefix="cli-home-", dir=bench.tmp)

    def cli(host, *args):
        return ["env", "HOME=" + home, "XDG_STATE_HOME=" + home + "/state", "XDG_CACHE_HOME=" + home + "/cache",
                "VENQUIL_FILE_HOST=" + host, "VENQUIL_CA_FILE=" + bench.ca, "VENQUIL_ACCESS_TOKEN=bench",
                tool, "download", *args]

    def compare(label, host, names, size):
        """Writes count files of size, then runs the tools over them into a fresh folder."""
        for name in names:
            if not os.path.exists(os.path.join(bench.www, name)) or os.path.getsize(os.path.join(bench.www, name)) != size:
                lib.write_random(os.path.join(bench.www, name), size)
        urls = [f"https://{host}/{name}" for name in names]
        ids = ["cli-%s-%05d" % (label.split()[0], i) for i in range(len(names))]
        links = lib.details_links(bench.www, host, ids, lambda i: urls[i])
        links_file = os.path.join(bench.tmp, "cli-links.txt")
        urls_file = os.path.join(bench.tmp, "cli-urls.txt")
        with open(links_file, "w") as f:
            f.write("\n".join(links) + "\n")
        with open(urls_file, "w") as f:
            f.write("\n".join(urls) + "\n")
        # The same requests as the tool's: each book's details document as well as its file
        # (aria2c cannot wait for one before the other, so both go at once).
        both_file = os.path.join(bench.tmp, "cli-both.txt")
        with open(both_file, "w") as f:
            f.write("\n".join([f"https://{host}/{lib.DETAILS}{i}.json" for i in ids] + urls) + "\n")
        folder = os.path.join(bench.out, "cli")

        def clean():
            shutil.rmtree(folder, ignore_errors=True)
            shutil.rmtree(os.path.join(home, "state"), ignore_errors=True)
            os.makedirs(folder)

        j = str(min(AT_ONCE, len(names)))

        def aria2c(input_file):
            return ["aria2c", "-q", "-j" + j, "--ca-certificate=" + bench.ca, "--allow-overwrite=true",
                    "-d", folder, "-i", input_file]

        variants = [
            ("tool", lambda: lib.measure(cli(host, "-d", folder, "-j", j, "-i", links_file), bench.tmp)),
            ("aria2c", lambda: lib.measure(aria2c(urls_file), bench.tmp)),
            ("aria2c +docs", lambda: lib.measure(aria2c(both_file), bench.tmp)),
            ("curl", lambda: lib.measure(bench.curl + ["-Z", "--parallel-max", j, "--output-dir", folder,
                                                       "--remote-name-all"] + urls, bench.tmp)),
        ]
        r = lib.alternate(s.runs, variants, clean)
        for out in r["tool"]:
            done = [line for line in out.stdout.splitlines() if line.startswith("完成\t")]
            if len(done) != len(names):
                raise SystemExit(f"venquil-cli did not finish every file of {label}: " + out.stdout[-500:])
        for figure, key, target, check in (
                ("wall s", lambda x: x.wall, "<= 1.0x", lambda a, b: a <= b),
                ("CPU s", lambda x: x.cpu, "<= 1.2x", lambda a, b: a <= 1.2 * b),
                ("peak MiB", lambda x: x.rss, None, None)):
            fmt = "{:.1f}" if figure == "peak MiB" else "{:.3f}"
            tool_value = lib.median(r["tool"], key)
            t.add("6 cli", f"{label} {figure}", tool_value, lib.median(r["aria2c"], key), "aria2c", target, check, fmt)
            t.add("6 cli", f"{label} {figure}", tool_value, lib.median(r["curl"], key), "curl -Z", fmt=fmt)
            if figure != "peak MiB":
                t.add("6 cli", f"{label} {figure}", tool_value, lib.median(r["aria2c +docs"], key), "aria2c +docs",
                      fmt=fmt)
        # Voluntary context switches per file (GNU time's %w): each time a thread waited.
        per_file = lambda x: x.switches / len(names)
        t.add("6 cli", f"{label} ctx switches/file", lib.median(r["tool"], per_file),
              lib.median(r["aria2c +docs"], per_file), "aria2c +docs", fmt="{:.1f}")
        shutil.rmtree(folder, ignore_errors=True)

    rows = os.environ.get("VENQUIL_BENCH_CLI", "big,medium,small,delayed").split(",")
    big = 4 * MIB if s.quick else 1024 * MIB
    if "big" in rows:
        compare("1 x %d MiB" % (big // MIB), bench.host, ["files/cli/big.pdf"], big)
    count, size = (4, 1 * MIB) if s.quick else (32, 32 * MIB)
    if "medium" in rows:
        compare("%d x %d MiB" % (count, size // MIB), bench.host, [f"files/cli/m{i:02d}.pdf" for i in range(count)], size)
    count = 10 if s.quick else 200
    if "small" in rows:
        compare("%d x 1 MiB" % count, bench.host, [f"files/cli/s{i:03d}.pdf" for i in range(count)], MIB)
    count = 10 if s.quick else 100
    upstream = int(bench.host.rsplit(":", 1)[1])
    if "delayed" in rows:
        with delay_proxy.running(upstream, DELAY_MS) as port:
            compare(f"{count} links +{DELAY_MS} ms, 256 KiB", f"127.0.0.1:{port}",
                    [f"files/cli/d{i:03d}.pdf" for i in range(count)], 256 * 1024)
    shutil.rmtree(home, ignore_errors=True)
