#!/usr/bin/python3
"""msgextract --imap against a real Dovecot of the benchmark's own (the one
tests/imap/dovecot.py starts, on 127.0.0.1 with a CA made for the run):
1,000 messages of about 4 KiB each, appended into a fresh folder every
round.

    bench/imap_bench.py [--build DIR] [--binary MSGEXTRACT] [--rounds N]
                        [--loopback-rounds N] [--delay SECONDS]

--build is the build folder whose mkstore makes the store (default
build/default); --binary the msgextract to time (default DIR/msgextract),
which also writes the .eml files the folder is checked against, so any
build can be timed with the same script.

(1) Through a proxy that holds each chunk --delay seconds each way (10 ms:
    a 20 ms round trip, a distant server), alternated rounds of
    - msgextract -v --imap into a fresh folder (-v for its summary line,
      which must say 1,000 appended),
    - the baseline: Python's imaplib, over the same proxy and TLS, appending
      the same .eml bytes one by one with \\Seen and the same internal date
      (the plain way: the command, the server's go-ahead, the literal, the
      answer: two round trips a message), and
    - for information, the raw TLS client of (2) through the same proxy;
    median wall times and msgextract / baseline (target: at most 0.5).
(2) On loopback, without the proxy, alternated rounds of msgextract and of
    the server's own rate: one TLS connection that sends all 1,000 APPENDs
    at once, each literal LITERAL+ ({N+}, no go-ahead awaited), built before
    the clock starts, reading the answers as they come until all 1,000 are
    in: the least a client can do. Messages per second for both, and the
    ratio.

After every round the folder is read back on a connection of its own, off
the clock: it must hold the 1,000 messages, each with the bytes of its
.eml file, \\Seen and the .eml file's modification time as its internal
date; a run that fails or leaves the folder otherwise stops the benchmark
with status 1. Missing a target does not: the figures say so.

The proxy (tests/imap/proxy.py) runs in a process of its own, this script
started again with --serve-proxy, so that its threads do not take the
interpreter's lock from the baseline. Dovecot's mail and the store live
in /dev/shm where there is one, so that the disk's syncs do not set the
server's pace; the machine is shared, so every figure is a median of
alternated rounds, with the processor time beside the wall time.
"""

import argparse
import email.utils
import imaplib
import os
import random
import resource
import select
import shutil
import signal
import socket
import ssl
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(ROOT, "tests", "imap"))
import dovecot  # noqa: E402
from proxy import Proxy  # noqa: E402

MESSAGES = 1000
USER = "alice"


class Failed(Exception):
    """A run that failed, or a folder that is not as it must be."""


# The store: 1,000 mail messages with their own heads (a Message-ID each,
# by which the command knows what a folder holds, and a Date: each, its
# internal date), bodies of text lines, about 4 KiB in all, LF line ends
# as a store holds them. The same every run.
WORDS = ("the of and to in is that for it as was with be by on not he this are or his "
         "from at which but have an they you were her she there one all we their can "
         "message folder account server upload copy date mail store line block").split()


def message_text(number, rng):
    date = 1704067200 + number * 5400 + rng.randrange(3600)  # from 1 January 2024
    head = ("From: Sender %d <sender%d@example.net>\n"
            "To: %s@example.org\n"
            "Subject: benchmark message %d, %s\n"
            "Date: %s\n"
            "Message-ID: <bench.%d.%08x@example.net>\n"
            "MIME-Version: 1.0\n"
            "Content-Type: text/plain; charset=us-ascii\n"
            "\n" % (number % 37, number % 37, USER, number,
                    " ".join(rng.choice(WORDS) for _ in range(4)),
                    email.utils.formatdate(date), number, rng.getrandbits(32)))
    size = rng.randrange(2048, 6145)  # 4 KiB on average
    lines = [head]
    length = len(head)
    while length < size:
        line = " ".join(rng.choice(WORDS) for _ in range(rng.randrange(4, 14))) + "\n"
        lines.append(line)
        length += len(line)
    return "".join(lines).encode("ascii")


def make_store(mkstore, work):
    folder = os.path.join(work, "messages")
    os.mkdir(folder)
    rng = random.Random(20240611)
    paths = []
    for number in range(MESSAGES):
        path = os.path.join(folder, "%04d.txt" % number)
        with open(path, "wb") as out:
            out.write(message_text(number, rng))
        paths.append(path)
    store = os.path.join(work, "bench.store")
    # Blocks of at most 1 KiB: each message a chain of a few of them.
    done = subprocess.run([mkstore, "-b", "1024", store] + paths, capture_output=True)
    if done.returncode != 0:
        raise Failed("mkstore: status %d: %s" % (done.returncode, done.stderr.decode()))
    shutil.rmtree(folder)
    return store


def expected_messages(msgextract, store, work):
    """(bytes, internal date) of each message, in order, as the command
    writes them with --eml: each N.eml's bytes and modification time."""
    folder = os.path.join(work, "eml")
    os.mkdir(folder)
    done = subprocess.run([msgextract, "--eml", "-d", folder, store], capture_output=True,
                          stdin=subprocess.DEVNULL)
    if done.returncode != 0:
        raise Failed("msgextract --eml: status %d: %s"
                     % (done.returncode, done.stderr.decode(errors="replace")[-500:]))
    names = sorted((n for n in os.listdir(folder) if n.endswith(".eml")),
                   key=lambda n: int(n.split(".")[0]))
    if len(names) != MESSAGES:
        raise Failed("msgextract --eml wrote %d files for %d messages" % (len(names), MESSAGES))
    found = []
    for name in names:
        path = os.path.join(folder, name)
        with open(path, "rb") as message:
            found.append((message.read(), int(os.stat(path).st_mtime)))
    shutil.rmtree(folder)
    return found


def context(server):
    return ssl.create_default_context(cafile=server.ca_file)


# -- the proxy, in a process of its own ------------------------------------

def serve_proxy(target_port, delay):
    """The child's side: a Proxy until its standard input closes (the
    benchmark ended, whichever way)."""
    with Proxy(target_port, delay=delay) as proxy:
        print(proxy.port, flush=True)
        sys.stdin.read()


def start_proxy(target_port, delay):
    child = subprocess.Popen([sys.executable, os.path.abspath(__file__), "--serve-proxy",
                              str(target_port), str(delay)],
                             stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    line = child.stdout.readline()
    if not line.strip().isdigit():
        child.kill()
        raise Failed("the proxy did not start")
    return child, int(line)


def stop_proxy(child):
    child.stdin.close()
    try:
        child.wait(timeout=10)
    except subprocess.TimeoutExpired:
        child.kill()
        child.wait()


# -- the runs ----------------------------------------------------------------

def run_command(msgextract, server, port, folder, store, password_file):
    """msgextract --imap into `folder` through `port`: (wall s, processor s)."""
    url = "imaps://%s@127.0.0.1:%d/%s" % (USER, port, folder)
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.perf_counter()
    # -v: the summary line even to a pipe, which says how many went in.
    done = subprocess.run([msgextract, "-v", "--imap", url, "--ca-file", server.ca_file,
                           "--password-command", "cat " + password_file, store],
                          capture_output=True, stdin=subprocess.DEVNULL, timeout=1800)
    wall = time.perf_counter() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    lines = done.stderr.decode(errors="replace").splitlines()
    if done.returncode != 0:
        raise Failed("msgextract --imap into %s: status %d: %s"
                     % (folder, done.returncode, "\n".join(lines[-5:])))
    if not lines or not lines[-1].endswith(": %d appended to imaps://127.0.0.1/%s"
                                           % (MESSAGES, folder)):
        raise Failed("msgextract --imap into %s ended with %r" % (folder, lines[-1:]))
    return wall, (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)


def run_imaplib(server, port, folder, messages):
    """The baseline: imaplib appends one message after the other."""
    start = time.perf_counter()
    cpu = time.process_time()
    imap = imaplib.IMAP4_SSL("127.0.0.1", port, ssl_context=context(server))
    # imaplib sends a literal's closing CR LF on its own: with Nagle's
    # algorithm that waits for the literal's acknowledgement, which the
    # other end delays (up to 40 ms), and every APPEND would take two round
    # trips and that wait. Without it, two round trips: the baseline is the
    # plain one-by-one client, not a stall of the socket's.
    imap.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    imap.login(USER, server.users[USER])
    status, answer = imap.create(folder)
    if status != "OK":
        raise Failed("imaplib: CREATE %s: %s" % (folder, answer))
    for body, date in messages:
        status, answer = imap.append(folder, r"(\Seen)", imaplib.Time2Internaldate(date), body)
        if status != "OK":
            raise Failed("imaplib: APPEND to %s: %s" % (folder, answer))
    imap.logout()
    return time.perf_counter() - start, time.process_time() - cpu


class RawTls:
    """One TLS connection driven through memory buffers, one thread: what
    is to be sent goes out as fast as the socket takes it while whatever
    the server answers is read, so neither side waits on the other."""

    def __init__(self, server, port):
        self.sock = socket.create_connection((server.host, port))
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.sock.setblocking(False)
        self.incoming = ssl.MemoryBIO()
        self.outgoing = ssl.MemoryBIO()
        self.tls = context(server).wrap_bio(self.incoming, self.outgoing,
                                            server_hostname="127.0.0.1")
        self.wire = b""      # TLS records not yet taken by the socket
        self.received = b""  # plain bytes not yet split into lines
        while True:
            try:
                self.tls.do_handshake()
                break
            except ssl.SSLWantReadError:
                self._pump(wait=True)

    def _pump(self, wait):
        """Moves bytes between the socket and the TLS buffers; waits (up to
        60 s) for the socket to take or give some when `wait`."""
        self.wire += self.outgoing.read()
        readable, writable, _ = select.select([self.sock], [self.sock] if self.wire else [],
                                              [], 60 if wait else 0)
        if wait and not readable and not writable:
            raise Failed("raw TLS: the server said nothing for 60 s")
        if writable:
            sent = self.sock.send(self.wire)
            self.wire = self.wire[sent:]
        if readable:
            data = self.sock.recv(1 << 20)
            if not data:
                raise Failed("raw TLS: the server closed the connection")
            self.incoming.write(data)

    def _read_plain(self):
        """What the TLS buffers hold, into `received`. After the server's
        close_notify (LOGOUT's end) a read gives nothing, and the lines
        before it are still to be split."""
        try:
            while True:
                data = self.tls.read(1 << 20)
                if not data:
                    return
                self.received += data
        except (ssl.SSLWantReadError, ssl.SSLZeroReturnError):
            pass

    def lines(self, data, answers):
        """Sends `data` and yields each line received, until `answers`
        tagged lines (lines not starting with '*' or '+') have come."""
        view = memoryview(data)
        tagged = 0
        while tagged < answers:
            if view and len(self.wire) < (1 << 20):
                self.tls.write(view[:1 << 18])
                view = view[1 << 18:]
            # Waits only when there is nothing more to hand over.
            self._pump(wait=not view or len(self.wire) >= (1 << 20))
            self._read_plain()
            *complete, self.received = self.received.split(b"\r\n")
            for line in complete:
                if not line.startswith((b"*", b"+")):
                    tagged += 1
                yield line

    def command(self, tag, text):
        """One command and its tagged answer; its untagged lines before."""
        untagged = []
        for line in self.lines(b"%s %s\r\n" % (tag, text.encode()), 1):
            if line.startswith(tag + b" "):
                if not line.startswith(tag + b" OK"):
                    raise Failed("raw TLS: %s: %s" % (text.split()[0], line.decode()))
                return untagged
            untagged.append(line)
        raise Failed("raw TLS: no answer to %s" % text.split()[0])

    def close(self):
        self.sock.close()


def run_raw(server, port, folder, messages):
    """The server's own rate: all the APPENDs in one go, LITERAL+.
    (wall s for the session, wall s from the first APPEND sent to the last
    answer, processor s)."""
    appends = b"".join(
        b"a%d APPEND %s (\\Seen) \"%s\" {%d+}\r\n%s\r\n"
        % (n, folder.encode(), imaplib.Time2Internaldate(date)[1:-1].encode(), len(body), body)
        for n, (body, date) in enumerate(messages))
    start = time.perf_counter()
    cpu = time.process_time()
    raw = RawTls(server, port)
    try:
        # The greeting comes before LOGIN's answer.
        raw.command(b"l", "LOGIN %s %s" % (USER, server.users[USER]))
        capabilities = b" ".join(raw.command(b"c", "CAPABILITY")).upper().split()
        if b"LITERAL+" not in capabilities:
            raise Failed("raw TLS: the server does not offer LITERAL+")
        raw.command(b"m", "CREATE " + folder)
        appended = time.perf_counter()
        refused = [line for line in raw.lines(appends, MESSAGES)
                   if not line.startswith((b"*", b"+")) and b" OK " not in line]
        appended = time.perf_counter() - appended
        if refused:
            raise Failed("raw TLS: %d APPENDs refused: %s" % (len(refused), refused[0].decode()))
        raw.command(b"z", "LOGOUT")
    finally:
        raw.close()
    return time.perf_counter() - start, appended, time.process_time() - cpu


# -- what a folder holds -----------------------------------------------------

def check_folder(server, folder, expected):
    """The folder holds every message, each with its bytes, \\Seen and its
    date, and nothing else. Off the clock, straight to the server."""
    imap = dovecot.connect_imaps(server)
    try:
        status, data = imap.select(folder, readonly=True)
        if status != "OK":
            raise Failed("%s: SELECT: %s" % (folder, data))
        count = int(data[0])
        if count != MESSAGES:
            raise Failed("%s holds %d messages, not %d" % (folder, count, MESSAGES))
        found = [(body, "\\Seen" in flags, dovecot.internal_seconds(stamp))
                 for body, flags, stamp in dovecot.selected_messages(imap)]
        want = sorted((body, True, date) for body, date in expected)
        if sorted(found) != want:
            wrong = len(set(want) - set(found))
            raise Failed("%s does not hold the .eml files' messages, \\Seen, with their dates "
                         "(%d of %d differ)" % (folder, wrong, MESSAGES))
        imap.close()
        # Removed once checked, so that every round meets a server of the
        # same size.
        imap.delete(folder)
    finally:
        imap.logout()


# -- the figures -------------------------------------------------------------

def median(values):
    return statistics.median(values)


def rate(seconds):
    return MESSAGES / seconds


def main():
    parser = argparse.ArgumentParser(description="msgextract --imap against Dovecot")
    parser.add_argument("--build", default=os.path.join(ROOT, "build", "default"))
    parser.add_argument("--binary")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--loopback-rounds", type=int, default=5)
    parser.add_argument("--delay", type=float, default=0.010)
    options = parser.parse_args()
    build = os.path.abspath(options.build)
    msgextract = os.path.abspath(options.binary or os.path.join(build, "msgextract"))
    mkstore = os.path.join(build, "mkstore")
    for tool in (msgextract, mkstore):
        if not os.access(tool, os.X_OK):
            print("%s: %s missing; build the default preset first" % (sys.argv[0], tool),
                  file=sys.stderr)
            return 1
    if os.path.isdir("/dev/shm"):
        tempfile.tempdir = "/dev/shm"
    work = tempfile.mkdtemp(prefix="msgextract-imap-bench.")
    server = None
    proxy = None
    try:
        store = make_store(mkstore, work)
        expected = expected_messages(msgextract, store, work)
        sizes = [len(body) for body, _ in expected]
        server = dovecot.start()
        password_file = os.path.join(work, "password")
        with open(password_file, "w") as text:
            text.write(server.users[USER] + "\n")
        proxy, proxy_port = start_proxy(server.imaps_port, options.delay)

        print("msgextract --imap benchmark: %s, %s" % (
            time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime()), msgextract))
        print("%d messages, %.0f bytes each on average (%d to %d), %.1f MB in all;"
              " Dovecot %s on 127.0.0.1, its mail in %s" % (
                  MESSAGES, statistics.mean(sizes), min(sizes), max(sizes), sum(sizes) / 1e6,
                  subprocess.run(["dovecot", "--version"], capture_output=True,
                                 text=True).stdout.split()[0], tempfile.gettempdir()))
        print("every round's folder read back after it: %d messages, the .eml files' bytes,"
              " \\Seen, their dates" % MESSAGES)

        folders = iter(range(1, 1 << 30))

        def rounds(title, count, participants):
            """Each round runs every participant once, in the order given,
            into a fresh folder that is checked after it; (wall, processor,
            APPENDs alone or None) of each, by name."""
            print()
            print(title)
            figures = {name: [] for name, _ in participants}
            for r in range(count):
                for name, run in participants:
                    folder = "Bench%d" % next(folders)
                    figure = run(folder)
                    check_folder(server, folder, expected)
                    figures[name].append(figure)
                    alone = "" if figure[2] is None else "; the APPENDs alone %.3f s" % figure[2]
                    print("  round %d of %d: %-10s %8.3f s (processor %.3f s%s)"
                          % (r + 1, count, name, figure[0], figure[1], alone), flush=True)
            return {name: [median(f[i] for f in values) if values[0][i] is not None else None
                           for i in range(3)] for name, values in figures.items()}

        def command_via(port):
            return lambda folder: run_command(msgextract, server, port, folder, store,
                                              password_file) + (None,)

        def raw_via(port):
            def run(folder):
                wall, appends, cpu = run_raw(server, port, folder, expected)
                return wall, cpu, appends
            return run

        trip = 2 * options.delay * 1e3
        far = rounds("(1) through a proxy holding each chunk %g ms each way (%g ms round trip),"
                     " %d alternated rounds" % (options.delay * 1e3, trip, options.rounds),
                     options.rounds,
                     [("msgextract", command_via(proxy_port)),
                      ("imaplib", lambda folder: run_imaplib(server, proxy_port, folder,
                                                            expected) + (None,)),
                      ("raw TLS", raw_via(proxy_port))])
        stop_proxy(proxy)
        proxy = None
        near = rounds("(2) on loopback, no proxy, %d alternated rounds" % options.loopback_rounds,
                      options.loopback_rounds,
                      [("msgextract", command_via(server.imaps_port)),
                       ("raw TLS", raw_via(server.imaps_port))])

        row = "  %-44s %9.3f s  %8.2f ms/message  processor %.3f s"
        print()
        print("(1) %d messages through the proxy, median of %d rounds:"
              % (MESSAGES, options.rounds))
        mc, mb, mr = far["msgextract"][0], far["imaplib"][0], far["raw TLS"][0]
        print(row % ("msgextract --imap", mc, mc * 1e3 / MESSAGES, far["msgextract"][1]))
        print(row % ("imaplib, one APPEND after the other", mb, mb * 1e3 / MESSAGES,
                     far["imaplib"][1]))
        ratio = mc / mb
        # Four decimals: a run of one round trip a message against two
        # lands right at the target, and 0.500 shown beside "MISSED" (or
        # "met" for 0.5004) would say nothing.
        print("  %-44s %9.4f    target <= 0.50  %s"
              % ("msgextract / imaplib", ratio, "met" if ratio <= 0.5 else "MISSED"))
        print(row % ("for information: raw TLS, all at once", mr, mr * 1e3 / MESSAGES,
                     far["raw TLS"][1]))
        print("  %-44s %9.4f    (for information)" % ("msgextract / raw TLS", mc / mr))
        print("  (a round trip is %g ms: %d of them take %.1f s)"
              % (trip, MESSAGES, MESSAGES * trip / 1e3))
        print()
        print("(2) %d messages on loopback, median of %d rounds:"
              % (MESSAGES, options.loopback_rounds))
        ml, mr, ma = near["msgextract"][0], near["raw TLS"][0], near["raw TLS"][2]
        row = "  %-44s %9.3f s  %8.0f messages/s  processor %.3f s"
        print(row % ("msgextract --imap", ml, rate(ml), near["msgextract"][1]))
        print(row % ("the server's own rate: raw TLS, LITERAL+", mr, rate(mr),
                     near["raw TLS"][1]))
        print("  %-44s %9.3f s  %8.0f messages/s" % ("  of which the APPENDs alone", ma, rate(ma)))
        print("  %-44s %9.4f    (1 would be as fast as the server takes them)"
              % ("msgextract's rate / the server's own rate", mr / ml))
        print()
        print("machine load at the end: %s" % os.getloadavg().__repr__())
        return 0
    except (Failed, OSError, subprocess.SubprocessError, imaplib.IMAP4.error,
            ssl.SSLError) as fault:
        print("%s: %s" % (sys.argv[0], fault), file=sys.stderr)
        if server is not None:
            tail = server.log_text()[-2000:]
            if tail:
                print("Dovecot's log ends:\n" + tail, file=sys.stderr)
        return 1
    finally:
        if proxy is not None:
            stop_proxy(proxy)
        if server is not None:
            dovecot.stop(server)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    if len(sys.argv) == 4 and sys.argv[1] == "--serve-proxy":
        signal.signal(signal.SIGINT, signal.SIG_IGN)
        serve_proxy(int(sys.argv[2]), float(sys.argv[3]))
        sys.exit(0)
    sys.exit(main())
