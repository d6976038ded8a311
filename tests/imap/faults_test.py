"""msgextract --imap against a real Dovecot when something fails on the
way: the connection cut anywhere in the run (through proxy.py), after
which the same command run again makes the folder whole, each message
once, as the .eml files hold them, with \\Seen and their dates; and a login
with an OAuth 2.0 token (--oauth2-command) that the server checks itself.

    python3 faults_test.py PATH/TO/msgextract PATH/TO/mkstore
"""

import collections
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import append_test  # noqa: E402
import dovecot  # noqa: E402
from proxy import Proxy  # noqa: E402

MSGEXTRACT = None
MKSTORE = None
COUNT = 20
HOST = re.escape("msgextract: 127.0.0.1: ")

# Set by setUpModule: the store, and each of its messages as the .eml file
# holds it, (bytes, date as its modification time).
STORE = None
EXPECTED = []
WORK = None


def make_messages(folder):
    """COUNT messages, a day apart: every other one has a Message-ID, the
    others are known by their date and size alone. The first is large
    enough to go to the server in several pieces."""
    paths = []
    for k in range(COUNT):
        head = ["From: Sender %d <sender%d@example.org>" % (k + 1, k + 1),
                "To: Reader <reader@example.org>",
                "Date: %s, %02d Apr 2003 10:%02d:17 +0200"
                % (("Tue", "Wed", "Thu", "Fri", "Sat", "Sun", "Mon")[k % 7], k + 1, k),
                "Subject: Message %d of %d" % (k + 1, COUNT)]
        if k % 2 == 0:
            head.append("Message-ID: <%d.cut@example.org>" % (k + 1))
        lines = 6000 if k == 0 else 40 + 9 * k
        body = "".join("Line %d of message %d.\n" % (i, k + 1) for i in range(lines))
        path = os.path.join(folder, "%02d.txt" % k)
        with open(path, "w") as text:
            text.write("\n".join(head) + "\n\n" + body)
        paths.append(path)
    return paths


def setUpModule():
    global STORE, WORK
    WORK = tempfile.mkdtemp(prefix="msgextract-faults.")
    messages = os.path.join(WORK, "messages")
    os.mkdir(messages)
    STORE = os.path.join(WORK, "cut.store")
    subprocess.run([MKSTORE, STORE] + make_messages(messages), check=True, timeout=60)
    eml = os.path.join(WORK, "eml")
    os.mkdir(eml)
    done = subprocess.run([MSGEXTRACT, "--eml", "-d", eml, STORE], capture_output=True,
                          timeout=60)
    assert done.returncode == 0, done.stderr
    for k in range(COUNT):
        path = os.path.join(eml, "%d.eml" % k)
        with open(path, "rb") as message:
            EXPECTED.append((message.read(), int(os.stat(path).st_mtime)))


def tearDownModule():
    shutil.rmtree(WORK, ignore_errors=True)


def upload(server, port, folder, secret, verbose=False, oauth2=False):
    """The command, into FOLDER of the server reached at `port`; the
    password or token is what the shell command `secret` prints."""
    url = "imaps://alice@127.0.0.1:%d/%s" % (port, folder)
    option = "--oauth2-command" if oauth2 else "--password-command"
    return subprocess.run([MSGEXTRACT] + (["-v"] if verbose else []) +
                          ["--imap", url, "--ca-file", server.ca_file, option, secret,
                           "--", STORE],
                          capture_output=True, timeout=120, stdin=subprocess.DEVNULL)


def password(server):
    path = os.path.join(server.folder, "password")
    with open(path, "w") as text:
        text.write(server.users["alice"] + "\n")
    return "cat " + path


def shown(folder):
    return re.escape("imaps://127.0.0.1/" + folder)


def summary_counts(done, folder):
    """(appended, already there) from the summary that -v ends with."""
    match = re.search(r": (\d+) appended to %s(?:; (\d+) (?:were|was) already there)?\n\Z"
                      % shown(folder), done.stderr.decode())
    return None if match is None else (int(match.group(1)), int(match.group(2) or 0))


class Whole:
    """What a folder holds, against the .eml files."""

    def assert_whole(self, server, folder):
        found = append_test.folder_messages(server, folder)
        self.assertIsNotNone(found, folder)
        self.assertEqual(sorted(m[0] for m in found), sorted(e[0] for e in EXPECTED),
                         "%s: not each message once" % folder)
        dates = dict(EXPECTED)
        for body, flags, date in found:
            self.assertIn("\\Seen", flags)
            self.assertEqual(date, dates[body])

    def assert_part(self, found):
        """Whole messages of the store, none twice: what a cut run left."""
        bodies = [m[0] for m in found or []]
        self.assertEqual(len(bodies), len(set(bodies)), "a message twice")
        self.assertTrue(set(bodies) <= {e[0] for e in EXPECTED}, "a message not whole")


# --- A connection cut -------------------------------------------------------

# A command of the conversation, as the client sent it: where it starts and
# ends in the client's bytes, and where APPEND's message lies in them.
Command = collections.namedtuple("Command", "name start end literal")


def conversation(sent):
    commands, at = [], 0
    while at < len(sent):
        line_end = sent.index(b"\r\n", at) + 2
        line = sent[at:line_end]
        words = line.split(b" ")
        literal, end = None, line_end
        size = re.search(rb"\{(\d+)\+?\}\r\n\Z", line)
        if size:
            literal = (line_end, line_end + int(size.group(1)))
            end = sent.index(b"\r\n", literal[1]) + 2
        commands.append(Command(words[1].decode() if len(words) > 1 else "", at, end, literal))
        at = end
    return commands


def first(commands, name):
    return next(c for c in commands if c.name == name)


def appends(commands):
    return [c for c in commands if c.name == "APPEND"]


def middle(command):
    return (command.start + command.end) // 2


ENDED = (r"msgextract: {store}: upload to {url} ended \(the server closed the connection\): "
         r"\d+ appended; run the same command again to go on from there")

# name, whether the proxy ends TLS itself (and so cuts the conversation,
# not its records), where the cut falls in the client's bytes of an uncut
# run, the one line the cut run prints, and its exit status. A cut after
# the login is an upload that ended, however early: its line says a rerun
# goes on.
CUTS = [
    ("in the TLS handshake", False, lambda c: 100,
     HOST + "TLS: the server closed the connection during the TLS handshake", 2),
    ("in the login", True, lambda c: middle(first(c, "AUTHENTICATE")),
     HOST + "login failed: the server closed the connection", 2),
    ("after the login, before the folder", True, lambda c: middle(first(c, "LIST")),
     ENDED, 1),
    ("in the folder's select", True, lambda c: middle(first(c, "SELECT")), ENDED, 1),
    ("in the first message's literal", True,
     lambda c: sum(appends(c)[0].literal) // 2, ENDED, 1),
    ("right after the 5th message, known by its Message-ID", True,
     lambda c: appends(c)[4].end, ENDED, 1),
    ("right after the 10th message, known by its date and size", True,
     lambda c: appends(c)[9].end, ENDED, 1),
    ("in the last message's literal", True, lambda c: appends(c)[-1].literal[1] - 10,
     ENDED, 1),
    ("after the last message, before the server's answer", True,
     lambda c: appends(c)[-1].end, ENDED, 1),
]


class Cut(unittest.TestCase, Whole):
    @classmethod
    def setUpClass(cls):
        cls.server = dovecot.start()
        cls.secret = password(cls.server)
        cls.tls = ((os.path.join(cls.server.folder, "server.pem"),
                    os.path.join(cls.server.folder, "server.key")), cls.server.ca_file)
        # The whole conversation once, through a proxy that cuts nothing, into
        # a folder of the same length of name as the cut runs' (Cut01, ...).
        with Proxy(cls.server.imaps_port, tls=cls.tls) as proxy:
            done = upload(cls.server, proxy.port, "Cut00", cls.secret)
            assert done.returncode == 0, done.stderr
            cls.sent = bytes(proxy.sent[0])
        cls.commands = conversation(cls.sent)
        assert len(appends(cls.commands)) == COUNT, [c.name for c in cls.commands]

    @classmethod
    def tearDownClass(cls):
        dovecot.stop(cls.server)

    def cut_run(self, number, tls, where):
        """The command through a proxy that cuts its first connection at
        `where`, and the proxy (whose later connections pass whole)."""
        folder = "Cut%02d" % number
        proxy = Proxy(self.server.imaps_port, cut_after=where(self.commands),
                      tls=self.tls if tls else None)
        proxy.__enter__()
        self.addCleanup(proxy.close)
        done = upload(self.server, proxy.port, folder, self.secret)
        if tls:
            # The cut fell where it was meant to: the server had exactly
            # these bytes of the conversation.
            self.assertEqual(bytes(proxy.sent[0]),
                             self.sent.replace(b"Cut00", folder.encode())[:proxy.cut_after])
        dovecot.wait_for_sessions_to_end(self.server)
        return folder, proxy, done

    def assert_line(self, done, folder, line, status):
        text = line.format(store=re.escape(STORE), url=shown(folder))
        self.assertRegex(done.stderr.decode(), r"\A%s\n\Z" % text)
        self.assertEqual(done.returncode, status, done.stderr)

    def test_cut_then_rerun_makes_the_folder_whole(self):
        for number, (name, tls, where, line, status) in enumerate(CUTS, 1):
            with self.subTest(name):
                folder, proxy, cut = self.cut_run(number, tls, where)
                self.assert_line(cut, folder, line, status)
                left = append_test.folder_messages(self.server, folder)
                self.assert_part(left)
                # The same command again, through the proxy's next connection.
                again = upload(self.server, proxy.port, folder, self.secret, verbose=True)
                self.assertEqual(again.returncode, 0, again.stderr)
                self.assertEqual(summary_counts(again, folder),
                                 (COUNT - len(left or []), len(left or [])), again.stderr)
                self.assert_whole(self.server, folder)


# --- OAuth 2.0 ---------------------------------------------------------------

REFUSED = HOST + re.escape("login refused: [AUTHENTICATIONFAILED] Authentication failed.")


class OAuth(unittest.TestCase, Whole):
    @classmethod
    def setUpClass(cls):
        cls.key = os.urandom(32)
        cls.servers = {}
        try:
            for mechanism in ("oauthbearer", "xoauth2"):
                cls.servers[mechanism] = dovecot.start(oauth2_key=cls.key,
                                                       oauth2_mechanisms=mechanism)
            cls.servers["password only"] = dovecot.start()
        except BaseException:
            cls.tearDownClass()
            raise

    @classmethod
    def tearDownClass(cls):
        for server in cls.servers.values():
            dovecot.stop(server)

    def test_token_login(self):
        now = time.time()

        def token(key=self.key, user="alice", expires=now + 600, issued=now):
            return "echo " + dovecot.make_token(key, user, expires, issued)
        # name, servers, the command that prints the token, the one line
        # (None: all appended), the exit status
        cases = [
            ("a good token", ("oauthbearer", "xoauth2"), token(), None, 0),
            ("an expired token", ("oauthbearer", "xoauth2"),
             token(expires=now - 3600, issued=now - 7200), REFUSED, 2),
            ("a token signed with another key", ("oauthbearer", "xoauth2"),
             token(key=os.urandom(32)), REFUSED, 2),
            ("another user's token", ("oauthbearer",), token(user="bob"), REFUSED, 2),
            ("the token's command fails", ("xoauth2",), token() + "; exit 3",
             HOST + "--oauth2-command: the command failed", 2),
            ("a server that takes no token", ("password only",), token(),
             HOST + re.escape("the server takes no OAuth token "
                              "(no AUTH=OAUTHBEARER or XOAUTH2)"), 2),
        ]
        for number, (name, servers, command, line, status) in enumerate(cases, 1):
            for mechanism in servers:
                with self.subTest(name, server=mechanism):
                    server = self.servers[mechanism]
                    folder = "Token%d" % number
                    done = upload(server, server.imaps_port, folder, command, verbose=True,
                                  oauth2=True)
                    self.assertEqual(done.returncode, status, done.stderr)
                    if line is None:
                        self.assertEqual(summary_counts(done, folder), (COUNT, 0), done.stderr)
                        self.assert_whole(server, folder)
                        # Logged in by the mechanism the server offered.
                        self.assertIn("method=%s," % mechanism.upper(), server.log_text())
                    else:
                        self.assertRegex(done.stderr.decode(), r"\A%s\n\Z" % line)
                        self.assertIsNone(append_test.folder_messages(server, folder))


if __name__ == "__main__":
    MSGEXTRACT, MKSTORE = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    unittest.main(argv=sys.argv[:1], verbosity=2)
