"""msgextract --imap against a real Dovecot: the messages land in the
account as the .eml files hold them, with \\Seen and their date, once
however often the command is run; a certificate or a login refused is one
line, status 2, and nothing appended.

    python3 append_test.py PATH/TO/msgextract PATH/TO/sample.store
"""

import os
import re
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import dovecot  # noqa: E402

MSGEXTRACT = None
STORE = None


def run(arguments):
    return subprocess.run([MSGEXTRACT, "-v"] + arguments, capture_output=True,
                          timeout=120, stdin=subprocess.DEVNULL)


def password_file(server, password):
    path = os.path.join(server.folder, "password-" + str(abs(hash(password))))
    with open(path, "w") as text:
        text.write(password + "\n")
    return path


def upload(server, url, store=None, password=None, ca_file=None):
    password = server.users["alice"] if password is None else password
    return run(["--imap", url, "--ca-file", ca_file or server.ca_file,
                "--password-command", "cat " + password_file(server, password),
                "--", store or STORE])


def utf7(name):
    """Modified UTF-7, as imaplib leaves it to its caller."""
    out, pending = [], ""

    def flush():
        nonlocal pending
        if pending:
            import base64
            data = base64.b64encode(pending.encode("utf-16-be")).decode().rstrip("=")
            out.append("&" + data.replace("/", ",") + "-")
            pending = ""
    for c in name:
        if 0x20 <= ord(c) <= 0x7e:
            flush()
            out.append("&-" if c == "&" else c)
        else:
            pending += c
    flush()
    return "".join(out)


def folder_messages(server, folder):
    """(bytes, flags, internal date as seconds) of each message of the
    folder, in order; None when there is no such folder. Its levels are
    split by '/', as on the command line."""
    imap = dovecot.connect_imaps(server)
    try:
        status, listed = imap.list('""', '""')
        delimiter = re.search(rb'\(.*?\) "(.)"', listed[0]).group(1).decode()
        name = utf7(folder.replace("/", delimiter))
        status, exists = imap.select('"%s"' % name, readonly=True)
        if status != "OK":
            return None
        if int(exists[0]) == 0:
            return []  # where FETCH 1:* would be refused
        return [(body, flags, dovecot.internal_seconds(stamp))
                for body, flags, stamp in dovecot.selected_messages(imap)]
    finally:
        imap.logout()


class Append(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = dovecot.start()
        # The .eml files of the same store, the bytes and times to expect.
        cls.eml = tempfile.mkdtemp(prefix="msgextract-eml.")
        done = subprocess.run([MSGEXTRACT, "--eml", "-d", cls.eml, STORE],
                              capture_output=True, timeout=60)
        assert done.returncode == 0, done.stderr
        names = sorted((n for n in os.listdir(cls.eml) if n.endswith(".eml")),
                       key=lambda n: int(n.split(".")[0]))
        cls.expected = []
        for name in names:
            path = os.path.join(cls.eml, name)
            with open(path, "rb") as message:
                cls.expected.append((message.read(), int(os.stat(path).st_mtime)))

    @classmethod
    def tearDownClass(cls):
        dovecot.stop(cls.server)
        import shutil
        shutil.rmtree(cls.eml, ignore_errors=True)

    def url(self, folder, scheme="imaps"):
        port = self.server.imaps_port if scheme == "imaps" else self.server.imap_port
        return "%s://alice@127.0.0.1:%d/%s" % (scheme, port, folder)

    def assert_as_eml(self, folder):
        found = folder_messages(self.server, folder)
        self.assertIsNotNone(found, folder)
        self.assertEqual(sorted(m[0] for m in found), sorted(e[0] for e in self.expected))
        by_bytes = {e[0]: e[1] for e in self.expected}
        for body, flags, date in found:
            self.assertIn("\\Seen", flags)
            self.assertEqual(date, by_bytes[body])

    def test_appended_once_however_often_run(self):
        # scheme, folder: TLS from the start, STARTTLS on the plain port,
        # a folder in other scripts (modified UTF-7 on this server) with
        # a level below another.
        cases = [("imaps", "Old"), ("imap", "Plain"), ("imaps", "Ünïcode/日本")]
        for scheme, folder in cases:
            with self.subTest(folder):
                first = upload(self.server, self.url(folder, scheme))
                self.assertEqual(first.returncode, 0, first.stderr)
                shown = "%s://127.0.0.1/%s" % (scheme, folder)
                self.assertTrue(first.stderr.decode().endswith(
                    ": 5 appended to %s\n" % shown), first.stderr)
                self.assert_as_eml(folder)
                again = upload(self.server, self.url(folder, scheme))
                self.assertEqual(again.returncode, 0, again.stderr)
                self.assertTrue(again.stderr.decode().endswith(
                    ": 0 appended to %s; 5 were already there\n" % shown), again.stderr)
                self.assert_as_eml(folder)

    def test_refusals_append_nothing(self):
        host = "msgextract: 127.0.0.1: "
        # name, arguments of upload, the one line on standard error
        cases = [
            ("another authority", {"ca_file": self.server.other_ca_file},
             host + "TLS: certificate not trusted (unable to get local issuer certificate)"),
            ("wrong password", {"password": "wrong"},
             host + "login refused: [AUTHENTICATIONFAILED] Authentication failed."),
        ]
        for name, options, line in cases:
            with self.subTest(name):
                done = upload(self.server, self.url("Refused"), **options)
                self.assertEqual(done.returncode, 2)
                self.assertEqual(done.stderr.decode(), line + "\n")
                self.assertIsNone(folder_messages(self.server, "Refused"))


class Limits(unittest.TestCase):
    """A server that takes some and then no more."""

    def test_too_big_goes_on_and_quota_ends(self):
        folder = os.path.join(os.path.dirname(STORE), "messages")
        sizes = sorted(os.path.getsize(os.path.join(folder, n)) for n in os.listdir(folder))
        # The largest message alone is too big; a quota lets three smaller
        # ones in and not the fourth.
        with dovecot.started(max_message_bytes=sizes[-1] + 10) as server:
            url = "imaps://alice@127.0.0.1:%d/Big" % server.imaps_port
            done = upload(server, url)
            lines = done.stderr.decode().splitlines()
            self.assertEqual(done.returncode, 1, lines)
            refused = [l for l in lines if "(in imaps://127.0.0.1/Big):" in l]
            self.assertEqual(len(refused), 1, lines)
            self.assertTrue(lines[-1].endswith(": 4 appended to imaps://127.0.0.1/Big; 1 not: "
                                               "1 could not be written (named above)"), lines)
            self.assertEqual(len(folder_messages(server, "Big")), 4)
        with dovecot.started(quota_bytes=sum(sizes[:2]) + 120) as server:
            url = "imaps://alice@127.0.0.1:%d/Full" % server.imaps_port
            done = upload(server, url)
            lines = done.stderr.decode().splitlines()
            self.assertEqual(done.returncode, 1, lines)
            ended = [l for l in lines if "upload to imaps://127.0.0.1/Full ended" in l]
            self.assertEqual(len(ended), 1, lines)
            self.assertIn("[OVERQUOTA]", ended[0])
            appended = len(folder_messages(server, "Full"))
            self.assertIn(": %d appended; run the same command again" % appended, ended[0])


if __name__ == "__main__":
    MSGEXTRACT, STORE = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    unittest.main(argv=sys.argv[:1])
