"""A TCP proxy of the tests' own, on 127.0.0.1 alone, between the command
and the server: it can hold every chunk a while (a distant server's round
trip) or cut the connection after so many bytes (a line that drops).

    with Proxy(server.imaps_port, delay=0.010) as proxy:
        ... connect to proxy.port ...

delay: each chunk read from either side is passed on that many seconds
after it came, in order; chunks are not held back by the ones before them,
so 10 ms each way is a 20 ms round trip, not a narrower line.
cut_after: once that many bytes have gone from the client to the server on
one connection, both of its sockets are closed at once; the bytes past
that mark never reach the server. cut_connections says how many
connections are cut (the first ones); later ones pass whole, so a rerun
through the same proxy gets through.

`passed` is the count of client bytes each connection passed on, in order
of the connections.
"""

import collections
import socket
import threading
import time

LOOPBACK = "127.0.0.1"


class Proxy:
    def __init__(self, target_port, delay=0.0, cut_after=None, cut_connections=1,
                 target_host=LOOPBACK):
        self.target = (target_host, target_port)
        self.delay = delay
        self.cut_after = cut_after
        self.cut_connections = cut_connections
        self.passed = []
        self._listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self._listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self._listener.bind((LOOPBACK, 0))
        self._listener.listen(16)
        self.port = self._listener.getsockname()[1]
        self._closing = False
        self._sockets = []
        self._lock = threading.Lock()
        self._accepter = threading.Thread(target=self._accept, daemon=True)

    def __enter__(self):
        self._accepter.start()
        return self

    def __exit__(self, *exc):
        self.close()

    def close(self):
        self._closing = True
        try:
            self._listener.close()
        except OSError:
            pass
        with self._lock:
            for sock in self._sockets:
                _close(sock)

    def _accept(self):
        number = 0
        while not self._closing:
            try:
                client, _ = self._listener.accept()
            except OSError:
                return
            try:
                server = socket.create_connection(self.target)
            except OSError:
                _close(client)
                continue
            for sock in (client, server):
                sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            with self._lock:
                self._sockets += [client, server]
                self.passed.append(0)
            limit = self.cut_after if number < self.cut_connections else None
            link = _Link(self, client, server, number, limit)
            number += 1
            link.start()


class _Link:
    """One connection: two directions, each a reader and a writer, so that
    a held chunk does not keep the next from being read."""

    def __init__(self, proxy, client, server, number, limit):
        self.proxy = proxy
        self.client = client
        self.server = server
        self.number = number
        self.limit = limit
        self.cut = False

    def start(self):
        for source, sink, counted in ((self.client, self.server, True),
                                      (self.server, self.client, False)):
            queue = collections.deque()
            ready = threading.Condition()
            threading.Thread(target=self._read, args=(source, queue, ready, counted),
                             daemon=True).start()
            threading.Thread(target=self._write, args=(sink, queue, ready),
                             daemon=True).start()

    def _end(self):
        self.cut = True
        _close(self.client)
        _close(self.server)

    def _read(self, source, queue, ready, counted):
        while True:
            try:
                chunk = source.recv(65536)
            except OSError:
                chunk = b""
            if counted and chunk and self.limit is not None:
                room = self.limit - self.proxy.passed[self.number]
                if len(chunk) >= room:
                    chunk = chunk[:room]
                    with ready:
                        queue.append((time.monotonic(), chunk, True))
                        ready.notify()
                    self.proxy.passed[self.number] += len(chunk)
                    return
            if counted:
                self.proxy.passed[self.number] += len(chunk)
            with ready:
                queue.append((time.monotonic(), chunk, False))
                ready.notify()
            if not chunk:
                return

    def _write(self, sink, queue, ready):
        while True:
            with ready:
                while not queue:
                    ready.wait()
                came, chunk, last = queue.popleft()
            wait = came + self.proxy.delay - time.monotonic()
            if wait > 0:
                time.sleep(wait)
            try:
                if chunk:
                    sink.sendall(chunk)
                else:
                    sink.shutdown(socket.SHUT_WR)
            except OSError:
                self._end()
                return
            if last:
                self._end()
                return
            if not chunk:
                return


def _close(sock):
    try:
        sock.shutdown(socket.SHUT_RDWR)
    except OSError:
        pass
    try:
        sock.close()
    except OSError:
        pass
