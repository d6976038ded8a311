"""A Dovecot IMAP server of the tests' own, on 127.0.0.1 alone.

start() makes everything in a temporary folder: a certificate authority
and the server's certificate (openssl's command line), a passwd-file user
database, a Maildir per user and a configuration, and starts Dovecot in
the foreground on two free ports: `imap_port` (plain, STARTTLS required
before any login) and `imaps_port` (TLS at once). stop() ends it and
removes the folder; `with started(...) as server:` does both, and so does
the end of the test's process, however it ends (the server is told to stop
when its parent dies).

Later tests append messages and read them back with imaplib
(connect_imaps); `quota_bytes` and `max_message_bytes` switch on Dovecot's
quota plugin with a storage limit and a largest message, for the runs that
must meet a full mailbox or a message the server refuses. `oauth2_key`
lets the users log in with an OAuth 2.0 access token as well (the SASL
mechanisms `oauth2_mechanisms`): a JWT signed with that key by HS256,
which the server checks itself, its "sub" the user's name, its "exp" not
passed (make_token makes one). wait_for_sessions_to_end waits until every
session that logged in has ended, as the server's log tells.

Works as root (the mail then belongs to `nobody`, and Dovecot's login and
internal users are its packaged ones) or as any other user (everything
runs as that user).
"""

import base64
import contextlib
import ctypes
import grp
import hashlib
import hmac
import json
import os
import pwd
import re
import shutil
import signal
import socket
import ssl
import subprocess
import tempfile
import time

LOOPBACK = "127.0.0.1"
PR_SET_PDEATHSIG = 1
# Elliptic-curve keys: made in an instant, where RSA keys take seconds.
KEY = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1"]


class Server:
    """What a started server is: its folder, ports, certificates, users."""

    def __init__(self, folder):
        self.folder = folder
        self.process = None
        self.stderr = None
        self.host = LOOPBACK
        self.imap_port = 0
        self.imaps_port = 0
        self.ca_file = os.path.join(folder, "ca.pem")
        # An authority that signed nothing of the server's.
        self.other_ca_file = os.path.join(folder, "other-ca.pem")
        self.users = {}
        self.log = os.path.join(folder, "dovecot.log")

    def log_text(self):
        try:
            with open(self.log, encoding="utf-8", errors="replace") as log:
                return log.read()
        except OSError:
            return ""


def free_port():
    """A port nothing listens on now, on the loopback address."""
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as probe:
        probe.bind((LOOPBACK, 0))
        return probe.getsockname()[1]


def run(arguments, folder):
    done = subprocess.run(arguments, cwd=folder, capture_output=True, text=True)
    if done.returncode != 0:
        raise RuntimeError("%s: status %d: %s" % (arguments[0], done.returncode,
                                                   done.stderr.strip()))


def make_authority(folder, name, common_name):
    run(["openssl", "req", "-x509"] + KEY + ["-nodes",
         "-keyout", name + ".key", "-out", name + ".pem", "-days", "2",
         "-subj", "/CN=" + common_name,
         "-addext", "basicConstraints=critical,CA:TRUE",
         "-addext", "keyUsage=critical,keyCertSign,cRLSign"], folder)


def make_certificate(folder, name, common_name, alternative_names):
    """A server certificate signed by the authority `ca`."""
    extensions = os.path.join(folder, name + ".ext")
    with open(extensions, "w") as text:
        text.write("basicConstraints=CA:FALSE\n"
                   "keyUsage=critical,digitalSignature,keyEncipherment\n"
                   "extendedKeyUsage=serverAuth\n"
                   "subjectAltName=%s\n" % alternative_names)
    run(["openssl", "req"] + KEY + ["-nodes", "-keyout", name + ".key",
         "-out", name + ".csr", "-subj", "/CN=" + common_name], folder)
    run(["openssl", "x509", "-req", "-in", name + ".csr", "-CA", "ca.pem",
         "-CAkey", "ca.key", "-CAcreateserial", "-out", name + ".pem", "-days", "2",
         "-extfile", extensions], folder)


def make_certificates(folder):
    """ca.pem signs server.pem (localhost and 127.0.0.1) and other.pem (a
    host that is not this one); other-ca.pem signs nothing of ours."""
    make_authority(folder, "ca", "msgextract test authority")
    make_authority(folder, "other-ca", "another authority")
    make_certificate(folder, "server", "localhost", "DNS:localhost,IP:127.0.0.1")
    make_certificate(folder, "other", "mail.other.example", "DNS:mail.other.example")


def add_oauth2(server, key, mechanisms):
    """The oauth2 passdb's settings: local validation of the token, the key
    in a dict of files (shared/AZP/ALG/KEY-ID, with "default" for a token
    without azp and kid), the token's "sub" the user's name."""
    keys = os.path.join(server.folder, "oauth2-keys")
    os.makedirs(os.path.join(keys, "default", "HS256"))
    with open(os.path.join(keys, "default", "HS256", "default"), "w") as text:
        text.write(base64.b64encode(key).decode())
    settings = os.path.join(server.folder, "oauth2.conf.ext")
    with open(settings, "w") as text:
        text.write("introspection_mode = local\n"
                   "local_validation_key_dict = fs:posix:prefix=%s/\n"
                   "username_attribute = sub\n" % keys)
    return ["auth_mechanisms = plain login " + mechanisms,
            "passdb {\n  driver = oauth2\n  mechanisms = %s\n  args = %s\n}"
            % (mechanisms, settings),
            "passdb {\n  driver = passwd-file\n  mechanisms = plain login\n"
            "  args = scheme=PLAIN %s/passwd\n}" % server.folder]


def configuration(server, certificate, quota_bytes, max_message_bytes, extra,
                  oauth2_key=None, oauth2_mechanisms=""):
    folder = server.folder
    if oauth2_key is None:
        login = ["auth_mechanisms = plain login",
                 "passdb {\n  driver = passwd-file\n  args = scheme=PLAIN %s/passwd\n}"
                 % folder]
    else:
        login = add_oauth2(server, oauth2_key, oauth2_mechanisms)
    lines = [
        "base_dir = %s/run" % folder,
        "state_dir = %s/state" % folder,
        "log_path = " + server.log,
        "listen = " + LOOPBACK,
        "protocols = imap",
        "ssl = required",
        "ssl_cert = <%s/%s.pem" % (folder, certificate),
        "ssl_key = <%s/%s.key" % (folder, certificate),
        "ssl_min_protocol = TLSv1.2",
        "disable_plaintext_auth = yes",
        "mail_location = maildir:~/Maildir",
        "first_valid_uid = 1",
    ] + login + [
        "userdb {\n  driver = passwd-file\n  args = %s/passwd\n}" % folder,
        # No chroot, which an unprivileged user could not make.
        "service anvil {\n  chroot =\n}",
        "service imap-login {",
        "  chroot =",
        "  inet_listener imap {\n    address = %s\n    port = %d\n  }"
        % (LOOPBACK, server.imap_port),
        "  inet_listener imaps {\n    address = %s\n    port = %d\n    ssl = yes\n  }"
        % (LOOPBACK, server.imaps_port),
        "}",
    ]
    if os.geteuid() != 0:
        me = pwd.getpwuid(os.geteuid()).pw_name
        lines += ["default_login_user = " + me, "default_internal_user = " + me,
                  "default_internal_group = " + grp.getgrgid(os.getegid()).gr_name]
    if quota_bytes is not None or max_message_bytes is not None:
        lines += ["mail_plugins = $mail_plugins quota",
                  "protocol imap {\n  mail_plugins = $mail_plugins imap_quota\n}"]
        plugin = ["plugin {", "  quota = maildir:User quota"]
        if quota_bytes is not None:
            plugin.append("  quota_rule = *:storage=%dB" % quota_bytes)
        if max_message_bytes is not None:
            plugin.append("  quota_max_mail_size = %dB" % max_message_bytes)
        lines += plugin + ["}"]
    lines.append(extra)
    return "\n".join(lines) + "\n"


def add_users(server, users):
    """The passwd-file: each user's password, uid, gid and home."""
    if os.geteuid() == 0:
        owner = pwd.getpwnam("nobody")
        uid, gid = owner.pw_uid, owner.pw_gid
    else:
        uid, gid = os.geteuid(), os.getegid()
    entries = []
    for user, password in users.items():
        home = os.path.join(server.folder, "home", user)
        os.makedirs(os.path.join(home, "Maildir"))
        for path in (home, os.path.join(home, "Maildir")):
            os.chown(path, uid, gid)
        entries.append("%s:{PLAIN}%s:%d:%d::%s::\n" % (user, password, uid, gid, home))
        server.users[user] = password
    with open(os.path.join(server.folder, "passwd"), "w") as passwd:
        passwd.writelines(entries)


def die_with_parent():
    """In the server's process before exec: it gets SIGTERM when the test
    that started it ends, killed or not."""
    libc = ctypes.CDLL(None, use_errno=True)
    libc.prctl(PR_SET_PDEATHSIG, signal.SIGTERM, 0, 0, 0)


def wait_until_listening(server, seconds=15):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if server.process.poll() is not None:
            raise RuntimeError("dovecot ended with status %d:\n%s"
                               % (server.process.returncode, server.log_text()))
        try:
            for port in (server.imap_port, server.imaps_port):
                socket.create_connection((LOOPBACK, port), timeout=1).close()
            return
        except OSError:
            time.sleep(0.05)
    raise RuntimeError("dovecot does not listen after %d s:\n%s" % (seconds, server.log_text()))


def start(users=None, host=LOOPBACK, certificate="server", quota_bytes=None,
          max_message_bytes=None, extra_config="", oauth2_key=None,
          oauth2_mechanisms="oauthbearer xoauth2"):
    """A running server. `certificate` is "server" (for localhost and
    127.0.0.1) or "other" (for mail.other.example). Only 127.0.0.1 may be
    listened on: a test's server with known passwords must never be
    reachable from elsewhere."""
    if host != LOOPBACK:
        raise ValueError("the tests' IMAP server listens on %s only, not on %r"
                         % (LOOPBACK, host))
    if certificate not in ("server", "other"):
        raise ValueError("no certificate %r" % certificate)
    if shutil.which("dovecot") is None:
        raise RuntimeError("dovecot is not installed (Debian: dovecot-imapd)")
    server = Server(tempfile.mkdtemp(prefix="msgextract-dovecot."))
    try:
        # Dovecot's own users reach the sockets and the mail below it.
        os.chmod(server.folder, 0o755)
        make_certificates(server.folder)
        add_users(server, users or {"alice": "alice-secret"})
        server.imap_port = free_port()
        server.imaps_port = free_port()
        while server.imaps_port == server.imap_port:
            server.imaps_port = free_port()
        config = os.path.join(server.folder, "dovecot.conf")
        with open(config, "w") as text:
            text.write(configuration(server, certificate, quota_bytes,
                                     max_message_bytes, extra_config, oauth2_key,
                                     oauth2_mechanisms))
        server.stderr = open(server.log + ".stderr", "w")
        server.process = subprocess.Popen(
            ["dovecot", "-F", "-c", config], stdin=subprocess.DEVNULL,
            stdout=subprocess.DEVNULL, stderr=server.stderr,
            preexec_fn=die_with_parent)
        wait_until_listening(server)
        return server
    except BaseException:
        stop(server)
        raise


def stop(server):
    """Ends the server, if it runs, and removes its folder."""
    if server.process is not None and server.process.poll() is None:
        server.process.terminate()
        try:
            server.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            server.process.kill()
            server.process.wait()
    if server.stderr is not None:
        server.stderr.close()
    shutil.rmtree(server.folder, ignore_errors=True)


@contextlib.contextmanager
def started(**options):
    server = start(**options)
    try:
        yield server
    finally:
        stop(server)


def selected_messages(imap):
    """(bytes, flags, INTERNALDATE as the server spells it) of each message
    of the folder imap has selected, in order; [] when it holds none."""
    import re
    status, data = imap.fetch("1:*", "(FLAGS INTERNALDATE BODY.PEEK[])")
    if status != "OK" or data == [None]:
        return []
    found = []
    for item in data:
        if not isinstance(item, tuple):
            continue
        head = item[0].decode()
        flags = re.search(r"FLAGS \(([^)]*)\)", head).group(1).split()
        stamp = re.search(r'INTERNALDATE "([^"]+)"', head).group(1)
        found.append((item[1], flags, stamp))
    return found


def internal_seconds(stamp):
    """An INTERNALDATE's text as seconds since 1970."""
    import imaplib
    import time
    return int(time.mktime(imaplib.Internaldate2tuple(('INTERNALDATE "%s"' % stamp).encode())))


def connect_imaps(server, user="alice"):
    """imaplib over TLS, trusting the server's authority alone, logged in."""
    import imaplib
    context = ssl.create_default_context(cafile=server.ca_file)
    imap = imaplib.IMAP4_SSL("localhost", server.imaps_port, ssl_context=context)
    imap.login(user, server.users[user])
    return imap


def base64url(data):
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode()


def make_token(key, user, expires, issued=None):
    """A JWT for the oauth2 passdb of start(oauth2_key=key): HS256 over
    its header and claims, base64url without padding. `expires` and
    `issued` are seconds since 1970."""
    header = base64url(json.dumps({"alg": "HS256", "typ": "JWT"}).encode())
    claims = {"sub": user, "exp": int(expires)}
    if issued is not None:
        claims["iat"] = int(issued)
    body = base64url(json.dumps(claims).encode())
    signed = (header + "." + body).encode()
    return header + "." + body + "." + base64url(hmac.new(key, signed, hashlib.sha256).digest())


def wait_for_sessions_to_end(server, seconds=15):
    """Waits until each session that logged in has ended, as the log tells
    (a message the server was given whole before its client went away is
    saved by then, or not at all)."""
    deadline = time.monotonic() + seconds
    while True:
        text = server.log_text()
        logins = len(re.findall(r"imap-login: Info: Login: ", text))
        ended = len(re.findall(r"imap\([^)]*\)<[^>]*><[^>]*>: Info: Disconnected", text))
        if ended >= logins:
            return
        if time.monotonic() > deadline:
            raise RuntimeError("%d of %d sessions still open after %d s:\n%s"
                               % (logins - ended, logins, seconds, text))
        time.sleep(0.05)
