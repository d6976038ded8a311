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
of the connections, and `sent` those bytes themselves.

tls: the proxy ends the TLS of either side itself, so that it counts and
cuts what the client says, not the records that carry it: a pair
(certificate, key) it shows the client, and the authority it trusts the
server by (the server's name is taken to be "localhost").

    with Proxy(server.imaps_port, cut_after=n,
               tls=((certificate, key), server.ca_file)) as proxy:

A cut then falls after so many bytes of the conversation itself (in a
command, in a message's literal), found in `sent` of an uncut run.
"""

import collections
import socket
import ssl
import threading
import time

LOOPBACK = "127.0.0.1"


class Proxy:
    def __init__(self, target_port, delay=0.0, cut_after=None, cut_connections=1,
                 target_host=LOOPBACK, tls=None):
        self.target = (target_host, target_port)
        self.tls = None
        if tls is not None:
            (certificate, key), authority = tls
            facing_client = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            facing_client.load_cert_chain(certificate, key)
            facing_server = ssl.create_default_context(cafile=authority)
            self.tls = (facing_client, facing_server)
        self.delay = delay
        self.cut_after = cut_after
        self.cut_connections = cut_connections
        self.passed = []
        self.sent = []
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
                self.sent.append(bytearray())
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
        threading.Thread(target=self._run, daemon=True).start()

    def _run(self):
        client, server = self.client, self.server
        if self.proxy.tls is not None:
            facing_client, facing_server = self.proxy.tls
            client = _TlsEnd(self.client, facing_client, True)
            server = _TlsEnd(self.server, facing_server, False)
            if not (client.handshake() and server.handshake()):
                self._end()
                return
        for source, sink, counted in ((client, server, True), (server, client, False)):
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
                    self.proxy.sent[self.number] += chunk
                    return
            if counted:
                self.proxy.passed[self.number] += len(chunk)
                self.proxy.sent[self.number] += chunk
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


class _TlsEnd:
    """One side's TLS, ended here: recv, sendall and shutdown as a socket
    has them, over the plain socket. Its two directions are used from two
    threads at once: the TLS state is touched under a lock, which is never
    held while waiting for bytes to come."""

    def __init__(self, sock, context, server_side):
        self.sock = sock
        self.incoming = ssl.MemoryBIO()
        self.outgoing = ssl.MemoryBIO()
        self.tls = context.wrap_bio(self.incoming, self.outgoing, server_side=server_side,
                                    server_hostname=None if server_side else "localhost")
        self.lock = threading.Lock()

    def _flush(self):
        data = self.outgoing.read()
        if data:
            self.sock.sendall(data)

    def _take(self):
        data = self.sock.recv(65536)
        if not data:
            return False
        with self.lock:
            self.incoming.write(data)
        return True

    def handshake(self):
        """Before the two directions start; False when it failed."""
        try:
            while True:
                with self.lock:
                    try:
                        self.tls.do_handshake()
                        self._flush()
                        return True
                    except ssl.SSLWantReadError:
                        self._flush()
                if not self._take():
                    return False
        except (OSError, ssl.SSLError):
            return False

    def recv(self, count):
        while True:
            with self.lock:
                try:
                    data = self.tls.read(count)
                    self._flush()
                    return data
                except ssl.SSLWantReadError:
                    self._flush()
                except ssl.SSLError:
                    return b""  # the peer's close_notify, or a fault: the end
            if not self._take():
                return b""

    def sendall(self, data):
        with self.lock:
            try:
                self.tls.write(data)
            except ssl.SSLError as error:
                raise OSError(str(error))
            self._flush()

    def shutdown(self, how):
        self.sock.shutdown(how)


def _close(sock):
    try:
        sock.shutdown(socket.SHUT_RDWR)
    except OSError:
        pass
    try:
        sock.close()
    except OSError:
        pass
