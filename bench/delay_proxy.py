#!/usr/bin/env python3
"""A loopback TCP proxy that delays every byte by a fixed time in each direction, so that the
benchmarks can see a real network's round trips on a machine without a delay qdisc.

    python3 bench/delay_proxy.py UPSTREAM_PORT DELAY_MS

listens on a free loopback port, prints "port N" once it does, and forwards every connection
to 127.0.0.1:UPSTREAM_PORT. Bytes are passed through untouched (TLS stays end to end, so the
client still verifies the server's certificate); each piece read is written out DELAY_MS after
it was read, without holding back the pieces behind it, so the delay adds latency but no
bandwidth limit. A new connection's first bytes towards the server wait one round trip more,
as they would behind a real TCP handshake (locally the handshake is instant).
"""

import asyncio
import contextlib
import os
import signal
import subprocess
import sys

PIECE = 65536


async def pump(reader, writer, delay, not_before, done):
    """Copies reader to writer, each piece delay seconds after it was read (and no earlier than
    not_before + delay); the end of the stream is passed on the same way."""
    queue = asyncio.Queue()
    loop = asyncio.get_running_loop()

    async def read():
        try:
            while True:
                data = await reader.read(PIECE)
                queue.put_nowait((max(loop.time(), not_before) + delay, data))
                if not data:
                    return
        except (ConnectionError, OSError):
            queue.put_nowait((loop.time(), None))

    async def write():
        while True:
            due, data = await queue.get()
            wait = due - loop.time()
            if wait > 0:
                await asyncio.sleep(wait)
            if data is None:  # the other side was reset: so is this one
                writer.transport.abort()
                return
            if not data:
                if writer.can_write_eof():
                    writer.write_eof()
                return
            writer.write(data)
            await writer.drain()

    try:
        await asyncio.gather(read(), write())
    except (ConnectionError, OSError):
        writer.transport.abort()
    finally:
        done()


async def serve(upstream_port, delay):
    async def connection(client_reader, client_writer):
        accepted = asyncio.get_running_loop().time()
        try:
            server_reader, server_writer = await asyncio.open_connection("127.0.0.1", upstream_port)
        except OSError:
            client_writer.transport.abort()
            return
        left = [2]

        def done():
            left[0] -= 1
            if left[0] == 0:
                client_writer.close()
                server_writer.close()

        await asyncio.gather(
            # Towards the server: the first bytes leave after the handshake's round trip.
            pump(client_reader, server_writer, delay, accepted + 2 * delay, done),
            pump(server_reader, client_writer, delay, 0.0, done))

    server = await asyncio.start_server(connection, "127.0.0.1", 0, backlog=1024)
    print("port", server.sockets[0].getsockname()[1], flush=True)
    async with server:
        await server.serve_forever()


@contextlib.contextmanager
def running(upstream_port, delay_ms):
    """Runs the proxy as a process of its own (so that its work does not share a Python
    interpreter with the measuring) and yields its port."""
    proc = subprocess.Popen([sys.executable, os.path.abspath(__file__), str(upstream_port), str(delay_ms)],
                            stdout=subprocess.PIPE, text=True, start_new_session=True)
    try:
        line = proc.stdout.readline().split()
        if len(line) != 2 or line[0] != "port":
            raise SystemExit("the delay proxy did not start")
        yield int(line[1])
    finally:
        proc.terminate()
        proc.wait()


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: delay_proxy.py UPSTREAM_PORT DELAY_MS")
    # Stopped by its starter; whatever is in flight is of no more use.
    signal.signal(signal.SIGTERM, lambda *_: os._exit(0))
    asyncio.run(serve(int(sys.argv[1]), int(sys.argv[2]) / 1000.0))


if __name__ == "__main__":
    main()
