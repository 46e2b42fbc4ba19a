#!/usr/bin/env python3
"""A loopback TCP proxy that resets each connection once it has passed a given number of bytes
towards the client, and counts the bytes it passed that way, so that the benchmarks can see a
host that breaks off every answer (and how much a tool fetched through it).

    python3 bench/cut_proxy.py UPSTREAM_PORT CUT_BYTES COUNT_FILE

listens on a free loopback port, prints "port N" once it does, and forwards every connection
to 127.0.0.1:UPSTREAM_PORT. Bytes pass through untouched (TLS stays end to end); CUT_BYTES 0
cuts nothing. After every connection COUNT_FILE holds the bytes passed towards clients so far.
"""

import asyncio
import contextlib
import os
import signal
import subprocess
import sys

PIECE = 65536


async def serve(upstream_port, cut, count_file):
    passed = [0]

    def record():
        with open(count_file + ".new", "w") as f:
            f.write(str(passed[0]))
        os.replace(count_file + ".new", count_file)

    async def connection(client_reader, client_writer):
        try:
            server_reader, server_writer = await asyncio.open_connection("127.0.0.1", upstream_port)
        except OSError:
            client_writer.transport.abort()
            return

        async def upstream():
            try:
                while data := await client_reader.read(PIECE):
                    server_writer.write(data)
                    await server_writer.drain()
            except (ConnectionError, OSError):
                pass
            server_writer.transport.abort()

        async def downstream():
            sent = 0
            try:
                while data := await server_reader.read(PIECE):
                    if cut and sent + len(data) >= cut:
                        data = data[:cut - sent]
                    client_writer.write(data)
                    await client_writer.drain()
                    sent += len(data)
                    passed[0] += len(data)
                    if cut and sent >= cut:
                        break
            except (ConnectionError, OSError):
                pass
            # A reset, as a host that breaks off does.
            client_writer.transport.abort()
            server_writer.transport.abort()

        await asyncio.gather(upstream(), downstream(), return_exceptions=True)
        record()

    record()
    server = await asyncio.start_server(connection, "127.0.0.1", 0, backlog=1024)
    print("port", server.sockets[0].getsockname()[1], flush=True)
    async with server:
        await server.serve_forever()


@contextlib.contextmanager
def running(upstream_port, cut_bytes, count_file):
    """Runs the proxy as a process of its own and yields its port."""
    proc = subprocess.Popen([sys.executable, os.path.abspath(__file__), str(upstream_port), str(cut_bytes), count_file],
                            stdout=subprocess.PIPE, text=True, start_new_session=True)
    try:
        line = proc.stdout.readline().split()
        if len(line) != 2 or line[0] != "port":
            raise SystemExit("the cut proxy did not start")
        yield int(line[1])
    finally:
        proc.terminate()
        proc.wait()


def passed(count_file):
    with open(count_file) as f:
        return int(f.read())


def main():
    if len(sys.argv) != 4:
        sys.exit("usage: cut_proxy.py UPSTREAM_PORT CUT_BYTES COUNT_FILE")
    signal.signal(signal.SIGTERM, lambda *_: os._exit(0))
    asyncio.run(serve(int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]))


if __name__ == "__main__":
    main()
