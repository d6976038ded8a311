#!/usr/bin/python3
"""msgextract --imap against a real Dovecot of the benchmark's own (the one
tests/imap/dovecot.py starts, on 127.0.0.1 with a CA made for the run):
1,000 messages of about 4 KiB each, appended into a fresh folder every
round.

    bench/imap_bench.py [--build DIR] [--binary MSGEXTRACT] [--rounds N]
                        [--loopback-rounds N] [--delay SECONDS] [--windows LIST]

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
    - for information, the raw TLS client of (2), all at once, through
      the same proxy;
    median wall times and msgextract / baseline (target: at most 0.5).
(2) On loopback, without the proxy, alternated rounds (each starting one
    further along) of msgextract and of what the server can take:
    - the raw TLS client: one connection that logs in, makes the folder,
      SELECTs it as msgextract does (Dovecot takes APPENDs into the
      selected folder markedly faster than into another), and sends
      the 1,000 APPENDs, each literal LITERAL+ ({N+}, no go-ahead
      awaited), built before the clock starts, never more than W of them
      unanswered, reading the answers as they come; once for each W of
      --windows (default 1, 16, 64, 256 and all of them at once), the
      best W's time the server's own rate over IMAP;
    - for information, the same client sending all at once into a folder
      it has not SELECTed (as this ceiling was once measured), and
    - for information, the storage's rate without IMAP or TLS: one
      `doveadm import` of the 1,000 messages from a Maildir made before
      the clock starts, each file \\Seen and dated, into the account (its
      process's start, its user lookup and its reading of the source are
      on the clock; a process per message, as `doveadm save` would take,
      would time process starts more than the storage).
    Messages per second for each, msgextract's rate / the server's own
    rate over IMAP and, for information, / the storage's.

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

    # What the TLS buffers and the socket's queue of ours may hold before
    # the next command is handed over, and the most handed over at once.
    QUEUED = 1 << 20
    HANDED = 1 << 18

    def _queued(self):
        return len(self.wire) + self.outgoing.pending

    def lines(self, commands, window):
        """Sends `commands` (each one command's bytes, its literal with
        it), never more than `window` of them unanswered, and yields each
        line received until every one has its tagged answer (a line not
        starting with '*' or '+'). A command goes out as soon as an answer
        frees its place: the answers are read while the commands are sent."""
        total = len(commands)
        sent = 0
        tagged = 0
        while tagged < total:
            if sent < total and sent - tagged < window and self._queued() < self.QUEUED:
                end = sent
                size = 0
                while end < total and end - tagged < window and size < self.HANDED:
                    size += len(commands[end])
                    end += 1
                self.tls.write(b"".join(commands[sent:end]))
                sent = end
            # Waits only when nothing more may be handed over: the window
            # is full, everything is sent, or the socket lags behind.
            self._pump(wait=sent == total or sent - tagged >= window
                       or self._queued() >= self.QUEUED)
            self._read_plain()
            *complete, self.received = self.received.split(b"\r\n")
            for line in complete:
                if not line.startswith((b"*", b"+")):
                    tagged += 1
                yield line

    def command(self, tag, text):
        """One command and its tagged answer; its untagged lines before."""
        untagged = []
        for line in self.lines([b"%s %s\r\n" % (tag, text.encode())], 1):
            if line.startswith(tag + b" "):
                if not line.startswith(tag + b" OK"):
                    raise Failed("raw TLS: %s: %s" % (text.split()[0], line.decode()))
                return untagged
            untagged.append(line)
        raise Failed("raw TLS: no answer to %s" % text.split()[0])

    def close(self):
        self.sock.close()


def run_raw(server, port, folder, messages, window, selected=True):
    """The server's own rate: the APPENDs with LITERAL+ literals, at most
    `window` of them unanswered (MESSAGES: all of them in one go), into
    the folder made and, when `selected`, SELECTed first, as msgextract
    does. (wall s for the session, wall s from the first APPEND sent to the
    last answer, processor s)."""
    appends = [b"a%d APPEND %s (\\Seen) \"%s\" {%d+}\r\n%s\r\n"
               % (n, folder.encode(), imaplib.Time2Internaldate(date)[1:-1].encode(),
                  len(body), body)
               for n, (body, date) in enumerate(messages)]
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
        if selected:
            raw.command(b"s", "SELECT " + folder)
        appended = time.perf_counter()
        refused = [line for line in raw.lines(appends, window)
                   if not line.startswith((b"*", b"+")) and b" OK " not in line]
        appended = time.perf_counter() - appended
        if refused:
            raise Failed("raw TLS: %d APPENDs refused: %s" % (len(refused), refused[0].decode()))
        raw.command(b"z", "LOGOUT")
    finally:
        raw.close()
    return time.perf_counter() - start, appended, time.process_time() - cpu



def run_import(server, folder, messages):
    """The storage's rate, without IMAP or TLS: one `doveadm import` of
    the messages from a Maildir of their own (a folder named `folder`,
    each file \\Seen with its date as its modification time, made before
    the clock starts) into the account's folder of that name. The one
    process's start and its user lookup are on the clock, and so is its
    reading of the 1,000 source files (in memory, like the mail). Dovecot
    would copy a Maildir's messages into one on the same file system as
    hard links, writing none of them: maildir_copy_with_hardlinks=no
    makes it write each one, as an APPEND does. (wall s, processor s)."""
    home = os.stat(os.path.join(server.folder, "home", USER))
    source = tempfile.mkdtemp(prefix="import.", dir=server.folder)
    try:
        # Read by doveadm as the mail's owner; its in-memory index keeps it
        # from writing into the source anything but the list of its UIDs.
        for name in ("cur", "new", "tmp"):
            os.makedirs(os.path.join(source, "." + folder, name))
            os.makedirs(os.path.join(source, name))
        cur = os.path.join(source, "." + folder, "cur")
        for n, (body, date) in enumerate(messages):
            path = os.path.join(cur, "%d.bench%04d:2,S" % (date, n))
            with open(path, "wb") as message:
                message.write(body)
            os.utime(path, (date, date))
        for top, folders, files in os.walk(source):
            for name in [top] + [os.path.join(top, f) for f in folders + files]:
                os.chown(name, home.st_uid, home.st_gid)
        before = resource.getrusage(resource.RUSAGE_CHILDREN)
        start = time.perf_counter()
        done = subprocess.run(["doveadm", "-c", os.path.join(server.folder, "dovecot.conf"),
                               "-o", "maildir_copy_with_hardlinks=no", "import", "-u", USER,
                               "maildir:%s:INDEX=MEMORY" % source, "", "mailbox", folder, "all"],
                              capture_output=True, stdin=subprocess.DEVNULL, timeout=600)
        wall = time.perf_counter() - start
        after = resource.getrusage(resource.RUSAGE_CHILDREN)
        if done.returncode != 0 or done.stderr.strip():
            raise Failed("doveadm import into %s: status %d: %s"
                         % (folder, done.returncode, done.stderr.decode(errors="replace")[-500:]))
        # Off the clock, while the source is still there: no message of
        # the folder may be a link to its source file.
        saved = os.path.join(server.folder, "home", USER, "Maildir", "." + folder, "cur")
        linked = [name for name in os.listdir(saved)
                  if os.stat(os.path.join(saved, name)).st_nlink > 1]
        if linked:
            raise Failed("doveadm import into %s: %d messages are hard links to their source"
                         " files, not written" % (folder, len(linked)))
    finally:
        shutil.rmtree(source, ignore_errors=True)
    return wall, (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)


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
    parser.add_argument("--windows", default="1,16,64,256,all",
                        help="the raw client's windows in (2): the most APPENDs unanswered,"
                             " 'all' for all of them at once")
    options = parser.parse_args()
    try:
        windows = [MESSAGES if w.strip() == "all" else int(w) for w in options.windows.split(",")]
    except ValueError:
        windows = []
    if not windows or min(windows) < 1:
        parser.error("--windows: numbers of at least 1, or 'all', separated by commas")
    windows = sorted(set(min(w, MESSAGES) for w in windows))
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
                # Each round starts one further along the list, so that no
                # participant always follows the same other one.
                turn = r % len(participants)
                for name, run in participants[turn:] + participants[:turn]:
                    folder = "Bench%d" % next(folders)
                    figure = run(folder)
                    check_folder(server, folder, expected)
                    figures[name].append(figure)
                    alone = "" if figure[2] is None else "; the APPENDs alone %.3f s" % figure[2]
                    print("  round %d of %d: %-16s %8.3f s (processor %.3f s%s)"
                          % (r + 1, count, name, figure[0], figure[1], alone), flush=True)
            return {name: [median(f[i] for f in values) if values[0][i] is not None else None
                           for i in range(3)] for name, values in figures.items()}

        def command_via(port):
            return lambda folder: run_command(msgextract, server, port, folder, store,
                                              password_file) + (None,)

        def raw_via(port, window=MESSAGES, selected=True):
            def run(folder):
                wall, appends, cpu = run_raw(server, port, folder, expected, window, selected)
                return wall, cpu, appends
            return run

        def raw_name(window):
            return "raw TLS all" if window == MESSAGES else "raw TLS W=%d" % window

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
                      [("msgextract", command_via(server.imaps_port))]
                      + [(raw_name(w), raw_via(server.imaps_port, w)) for w in windows]
                      + [("raw, no SELECT", raw_via(server.imaps_port, MESSAGES, False))]
                      + [("doveadm import", lambda folder: run_import(server, folder, expected)
                          + (None,))])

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
        ml = near["msgextract"][0]
        row = "  %-54s %7.3f s  %6.0f messages/s  processor %.3f s"
        print(row % ("msgextract --imap", ml, rate(ml), near["msgextract"][1]))
        print("  the raw TLS client, LITERAL+, the most APPENDs unanswered:")
        for w in windows:
            wall, cpu, appends = near[raw_name(w)]
            print(row % ("  %s" % ("all %d at once" % MESSAGES if w == MESSAGES else w),
                         wall, rate(wall), cpu)
                  + "; the APPENDs alone %.3f s, %.0f/s" % (appends, rate(appends)))
        wall, cpu, appends = near["raw, no SELECT"]
        print(row % ("  for information: all at once, folder not SELECTed", wall, rate(wall), cpu)
              + "; the APPENDs alone %.3f s, %.0f/s" % (appends, rate(appends)))
        best = min(windows, key=lambda w: near[raw_name(w)][0])
        mr = near[raw_name(best)][0]
        print(row % ("the server's own rate over IMAP: the best, %s"
                     % ("all at once" if best == MESSAGES else "at most %d" % best),
                     mr, rate(mr), near[raw_name(best)][1]))
        ms = near["doveadm import"][0]
        print(row % ("for information, the storage's: doveadm import", ms, rate(ms),
                     near["doveadm import"][1]))
        print("  %-54s %7.4f    (1 would be as fast as the server takes them)"
              % ("msgextract's rate / the server's own rate", mr / ml))
        print("  %-54s %7.4f    (for information)"
              % ("msgextract's rate / the storage's rate", ms / ml))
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
