"""The platform's TLS connection against a real Dovecot server.

tls_probe (tools/tls_probe.cpp) connects through the system's platform as
the command does; each case says whether the handshake must pass and, when
it must not, the reason the probe gives. The harness itself is held to
its promises too: 127.0.0.1 only, and no server left behind.

    python3 tls_test.py PATH/TO/tls_probe
"""

import os
import signal
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import dovecot  # noqa: E402

PROBE = None


def probe(*arguments):
    return subprocess.run([PROBE] + [str(each) for each in arguments],
                          capture_output=True, text=True, timeout=60)


class Handshake(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = dovecot.start()
        # The same authority, but the certificate is another host's.
        cls.other = dovecot.start(certificate="other")

    @classmethod
    def tearDownClass(cls):
        dovecot.stop(cls.other)
        dovecot.stop(cls.server)

    def test_verification(self):
        s, o = self.server, self.other
        # name, arguments, the reason line (None: it must pass)
        cases = [
            ("trusted authority", ["--ca-file", s.ca_file, "localhost", s.imaps_port], None),
            ("by IP address", ["--ca-file", s.ca_file, "127.0.0.1", s.imaps_port], None),
            ("system store only", ["localhost", s.imaps_port],
             "tls_probe: TLS: certificate not trusted "
             "(unable to get local issuer certificate)"),
            ("another authority", ["--ca-file", s.other_ca_file, "localhost", s.imaps_port],
             "tls_probe: TLS: certificate not trusted "
             "(unable to get local issuer certificate)"),
            ("another host's certificate", ["--ca-file", o.ca_file, "localhost", o.imaps_port],
             "tls_probe: TLS: certificate is for another host"),
            ("another host's certificate, by address",
             ["--ca-file", o.ca_file, "127.0.0.1", o.imaps_port],
             "tls_probe: TLS: certificate is for another host"),
            ("no such CA file", ["--ca-file", s.folder + "/none.pem", "localhost", s.imaps_port],
             "tls_probe: TLS: cannot read the CA file (No such file or directory)"),
            ("a CA file without a certificate",
             ["--ca-file", s.folder + "/passwd", "localhost", s.imaps_port],
             "tls_probe: TLS: no certificate in the CA file"),
            ("not TLS at all", ["--ca-file", s.ca_file, "localhost", s.imap_port],
             "tls_probe: TLS: TLS handshake failed (wrong version number)"),
        ]
        for name, arguments, reason in cases:
            with self.subTest(name):
                done = probe(*arguments)
                if reason is None:
                    self.assertEqual(done.returncode, 0, done.stderr)
                    self.assertRegex(done.stdout, r"^\* OK .*Dovecot")
                    self.assertTrue(done.stdout.endswith(
                        "quiet\nclosed: the server closed the connection\n"), done.stdout)
                else:
                    self.assertEqual(done.returncode, 1, done.stdout)
                    self.assertEqual(done.stderr, reason + "\n")
                    self.assertEqual(done.stdout, "")

    def test_starttls(self):
        done = probe("--ca-file", self.server.ca_file, "--starttls", "localhost",
                     self.server.imap_port)
        self.assertEqual(done.returncode, 0, done.stderr)
        lines = done.stdout.splitlines()
        self.assertIn("STARTTLS", lines[0])
        self.assertTrue(lines[1].startswith("a OK"), lines)
        # Only a connection that is not yet TLS offers STARTTLS: the server
        # itself says that the handshake took place.
        capabilities = [line for line in lines[2:] if line.startswith("* CAPABILITY")]
        self.assertEqual(len(capabilities), 1, lines)
        self.assertNotIn("STARTTLS", capabilities[0])
        self.assertTrue(lines[-3].startswith("b OK"), lines)
        self.assertEqual(lines[-2:], ["quiet", "closed: the server closed the connection"])

    def test_starttls_still_verifies(self):
        done = probe("--ca-file", self.server.other_ca_file, "--starttls", "localhost",
                     self.server.imap_port)
        self.assertEqual(done.returncode, 1)
        self.assertEqual(done.stderr, "tls_probe: TLS: certificate not trusted "
                                      "(unable to get local issuer certificate)\n")

    def test_login_with_password_command(self):
        # name, the command, the line of the failure (None: logged in)
        cases = [
            ("right password", "printf 'alice-secret\\n'", None),
            ("wrong password", "echo wrong",
             "tls_probe: c: c NO [AUTHENTICATIONFAILED] Authentication failed."),
            ("failing command", "echo alice-secret; exit 3",
             "tls_probe: password: the command failed"),
        ]
        for name, command, failure in cases:
            with self.subTest(name):
                done = probe("--ca-file", self.server.ca_file, "--user", "alice",
                             "--password-command", command, "localhost",
                             self.server.imaps_port)
                if failure is None:
                    self.assertEqual(done.returncode, 0, done.stderr)
                    self.assertIn("logged in as alice", done.stdout)
                else:
                    self.assertEqual(done.returncode, 1, done.stdout)
                    self.assertEqual(done.stderr, failure + "\n")

    def test_refused_connection(self):
        port = dovecot.free_port()
        done = probe("--ca-file", self.server.ca_file, "127.0.0.1", port)
        self.assertEqual(done.returncode, 1)
        self.assertEqual(done.stderr, "tls_probe: 127.0.0.1: Connection refused\n")

    def test_unknown_host(self):
        done = probe("no-such-host.invalid", 993)
        self.assertEqual(done.returncode, 1)
        self.assertEqual(done.stderr, "tls_probe: no-such-host.invalid: host not found\n")


def listening_addresses(port):
    """The local addresses listening on `port`, from the kernel's tables."""
    found = []
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        try:
            with open(table) as text:
                rows = text.read().splitlines()[1:]
        except OSError:
            continue
        for row in rows:
            fields = row.split()
            address, hex_port = fields[1].split(":")
            if fields[3] == "0A" and int(hex_port, 16) == port:  # 0A: LISTEN
                found.append(address)
    return found


class Harness(unittest.TestCase):
    def test_refuses_any_address_but_loopback(self):
        for host in ("0.0.0.0", "::", "*", "localhost", "127.0.0.2", ""):
            with self.subTest(host=host):
                with self.assertRaises(ValueError):
                    dovecot.start(host=host)

    def test_listens_on_loopback_only(self):
        with dovecot.started() as server:
            for port in (server.imap_port, server.imaps_port):
                self.assertEqual(listening_addresses(port), ["0100007F"])

    def test_appends_and_reads_back_within_limits(self):
        with dovecot.started(quota_bytes=100000, max_message_bytes=2000) as server:
            imap = dovecot.connect_imaps(server)
            message = b"Subject: kept\r\n\r\nbody\r\n"
            self.assertEqual(imap.append("INBOX", None, None, message)[0], "OK")
            big = b"Subject: big\r\n\r\n" + b"x" * 3000 + b"\r\n"
            status, answer = imap.append("INBOX", None, None, big)
            self.assertEqual(status, "NO")
            self.assertIn(b"[LIMIT]", answer[0])
            imap.select("INBOX")
            status, data = imap.fetch("1:*", "(RFC822)")
            self.assertEqual([part[1] for part in data if isinstance(part, tuple)], [message])
            imap.logout()

    def test_server_ends_with_its_test(self):
        # A test process killed outright takes its server with it.
        script = ("import sys; sys.path.insert(0, %r); import dovecot, time; "
                  "s = dovecot.start(); print(s.process.pid, s.folder, flush=True); "
                  "time.sleep(60)" % os.path.dirname(os.path.abspath(__file__)))
        child = subprocess.Popen([sys.executable, "-c", script], stdout=subprocess.PIPE,
                                 text=True)
        try:
            pid, folder = child.stdout.readline().split()
        finally:
            child.kill()
            child.wait()
            child.stdout.close()
        try:
            deadline = time.monotonic() + 20
            while time.monotonic() < deadline and alive(int(pid)):
                time.sleep(0.1)
            self.assertFalse(alive(int(pid)), "dovecot outlived its test")
        finally:
            if alive(int(pid)):
                os.kill(int(pid), signal.SIGKILL)
            subprocess.run(["rm", "-rf", folder])


def alive(pid):
    """Whether the process runs (a zombie does not)."""
    try:
        with open("/proc/%d/stat" % pid) as stat:
            return stat.read().split(")")[-1].split()[0] != "Z"
    except OSError:
        return False


if __name__ == "__main__":
    PROBE = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
