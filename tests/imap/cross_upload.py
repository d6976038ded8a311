"""The --imap part of the cross-check: the Linux build and msgextract.exe
(under Wine) upload the same stores to one Dovecot of the tests' own on
127.0.0.1, each into folders of its own, and what the folders hold is
compared: each message's bytes, flags and internal date, in order. The
.exe's second run over the same folder appends nothing; a server that
shows a certificate of another authority, or one for another host, is
refused in one line with status 2 and nothing appended.

    python3 cross_upload.py WORK REPORT LINUX WINE EXE STORE:URL-KIND:DATES...

Runs in WORK (the cross-check's folder: STORE is a path from there, and
the .exe's files are found from there too). REPORT gets one line for each
thing that was not as it should be (an empty file: all was); REPORT.log
gets what each run said. WINE is the loader's words, split at spaces.
URL-KIND is "imaps-address" (imaps://alice@127.0.0.1, TLS at once, the host
an address) or "starttls-name" (imap://alice@localhost, STARTTLS, the host
a name). DATES are the messages' internal dates as seconds since 1970,
separated by commas, in any order.

Runs wherever the .exe runs (here, or inside the guest, whose loopback
is its own), so that the server is on the same 127.0.0.1.
"""

import imaplib
import os
import ssl
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import dovecot  # noqa: E402

# Each run of the .exe is one start of Wine; in the emulated guest that
# takes seconds, and a message of several MiB through Schannel there more.
RUN_SECONDS = 600


def run(log, side, command, arguments):
    """(status, standard error) of one run, both written to the log."""
    try:
        done = subprocess.run(command + ["-v"] + arguments, stdin=subprocess.DEVNULL,
                              stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                              timeout=RUN_SECONDS)
        status, stderr = done.returncode, done.stderr.decode("utf-8", "replace")
    except subprocess.TimeoutExpired as expired:
        status = "timeout"
        stderr = (expired.stderr or b"").decode("utf-8", "replace")
    log.write("%s: %s\n  status %s\n%s" % (side, " ".join(arguments), status,
                                           "".join("  | " + l + "\n" for l in stderr.splitlines())))
    log.flush()
    return status, stderr


def folder(server, name):
    """[(bytes, flags, INTERNALDATE text)] of the folder's messages in
    order, or None when there is no such folder."""
    # The tests' authority alone is trusted; the host is not checked, as
    # one of the servers has a certificate for another.
    context = ssl.create_default_context(cafile=server.ca_file)
    context.check_hostname = False
    imap = imaplib.IMAP4_SSL(dovecot.LOOPBACK, server.imaps_port, ssl_context=context)
    imap.login("alice", server.users["alice"])
    try:
        status, _ = imap.select('"%s"' % name, readonly=True)
        if status != "OK":
            return None
        return [(body, sorted(flags), stamp)
                for body, flags, stamp in dovecot.selected_messages(imap)]
    finally:
        imap.logout()


def url(server, kind, name):
    if kind == "imaps-address":
        return "imaps://alice@127.0.0.1:%d/%s" % (server.imaps_port, name)
    return "imap://alice@localhost:%d/%s" % (server.imap_port, name)


def shown(kind, name):
    """The folder as a run's summary names it."""
    if kind == "imaps-address":
        return "imaps://127.0.0.1/" + name
    return "imap://localhost/" + name


def main():
    work, report_path, linux, wine, exe = sys.argv[1:6]
    stores = [entry.split(":") for entry in sys.argv[6:]]
    os.chdir(work)
    problems = []
    log = open(report_path + ".log", "w")
    server = other = None
    try:
        server = dovecot.start()
        # A server whose certificate is for another host.
        other = dovecot.start(certificate="other")
        def password_file(name, text):
            path = os.path.join(server.folder, name)
            with open(path, "w", newline="") as written:
                written.write(text)
            return path

        # How each side gets its password: a file's text by `cat`, or by
        # `type` with the file's Windows path; a command that fails by
        # itself, without a word.
        sides = {
            "linux": ([linux], lambda path: "cat " + path, "exit 3"),
            "exe": (wine.split() + [exe],
                    lambda path: "type Z:" + path.replace("/", "\\"), "exit 3"),
        }
        right = password_file("password.txt", server.users["alice"] + "\n")

        def upload(side, target, store, ca_file, password=right):
            command, by_file, failing = sides[side]
            return run(log, side, command,
                       ["--imap", target, "--ca-file", ca_file, "--password-command",
                        failing if password is None else by_file(password), "--", store])

        for store, kind, dates in stores:
            want_dates = sorted(int(d) for d in dates.split(","))
            held = {}
            for side in ("linux", "exe"):
                name = "%s-%s" % (side, os.path.basename(store).split(".")[0])
                status, stderr = upload(side, url(server, kind, name), store, server.ca_file)
                line = "msgextract: %s: %d appended to %s\n" % (store, len(want_dates),
                                                                 shown(kind, name))
                if status != 0 or not stderr.endswith(line):
                    problems.append("%s %s into %s: status %s, not 0 and %r: %r"
                                    % (side, store, name, status, line, stderr[-300:]))
                held[side] = folder(server, name)
                if side == "exe":
                    status, stderr = upload(side, url(server, kind, name), store,
                                            server.ca_file)
                    line = ("msgextract: %s: 0 appended to %s; %d were already there\n"
                            % (store, shown(kind, name), len(want_dates)))
                    if status != 0 or not stderr.endswith(line):
                        problems.append("exe %s again into %s: status %s, not 0 and %r: %r"
                                        % (store, name, status, line, stderr[-300:]))
                    again = folder(server, name)
                    if again != held["exe"]:
                        problems.append("exe %s again into %s: the folder changed (%s messages, "
                                        "not %s)" % (store, name, len(again or []),
                                                     len(held["exe"] or [])))
            linux_held, exe_held = held["linux"] or [], held["exe"] or []
            got_dates = sorted(dovecot.internal_seconds(m[2]) for m in linux_held)
            if got_dates != want_dates:
                problems.append("linux %s: internal dates %s, not %s"
                                % (store, got_dates, want_dates))
            if any("\\Seen" not in m[1] for m in linux_held):
                problems.append("linux %s: a message without \\Seen" % store)
            if len(linux_held) != len(exe_held):
                problems.append("%s: linux's folder holds %d messages, the exe's %d"
                                % (store, len(linux_held), len(exe_held)))
            for number, (a, b) in enumerate(zip(linux_held, exe_held), 1):
                for what, index in (("bytes", 0), ("flags", 1), ("internal date", 2)):
                    if a[index] != b[index]:
                        problems.append("%s message %d: the %s differ (linux %s, exe %s)"
                                        % (store, number, what,
                                           len(a[0]) if index == 0 else a[index],
                                           len(b[0]) if index == 0 else b[index]))

        # Refused before anything is sent: one line, status 2, no folder.
        # What, the server, the CA file, the password's file (None: a
        # command that fails), the line or its start (the reason in
        # brackets after "not trusted" is each TLS library's own). A
        # password of 4,095 bytes fits the room of 4,096 with its null, and
        # its line end, past the room, is no part of it: it is refused
        # later, by the session, for the line it would make.
        store = stores[0][0]
        room = 4096
        refusals = [
            ("another authority", server, server.other_ca_file, right,
             "msgextract: 127.0.0.1: TLS: certificate not trusted ("),
            ("another host", other, other.ca_file, right,
             "msgextract: 127.0.0.1: TLS: certificate is for another host\n"),
            ("the password command fails", server, server.ca_file, None,
             "msgextract: 127.0.0.1: --password-command: the command failed\n"),
            ("a password past the room", server, server.ca_file,
             password_file("room.txt", "a" * room + "\n"),
             "msgextract: 127.0.0.1: --password-command: too long\n"),
            ("a password that fills the room, its line end past it", server, server.ca_file,
             password_file("room-1.txt", "a" * (room - 1) + "\n"),
             "msgextract: 127.0.0.1: the user name or the password is too long\n"),
        ]
        for number, (what, where, ca_file, password, start) in enumerate(refusals, 1):
            for side in ("linux", "exe"):
                name = "refused-%s-%d" % (side, number)
                status, stderr = upload(side, url(where, "imaps-address", name), store, ca_file,
                                        password)
                if status != 2 or len(stderr.splitlines()) != 1 or not stderr.startswith(start):
                    problems.append("%s, %s: status %s and %r, not 2 and one line %r"
                                    % (what, side, status, stderr[-300:], start))
                if folder(where, name) is not None:
                    problems.append("%s, %s: the folder %s was made" % (what, side, name))
    except Exception as error:  # a server that would not start, imaplib's own
        problems.append("the check itself failed: %r" % (error,))
    finally:
        for started in (other, server):
            if started is not None:
                dovecot.stop(started)
        log.close()
    with open(report_path, "w") as report:
        report.writelines(p + "\n" for p in problems)


if __name__ == "__main__":
    main()
