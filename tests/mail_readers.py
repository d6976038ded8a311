#!/usr/bin/env python3
"""Reads the command's .eml files, mbox and Maildir back with mail readers
that are not ours: Python's mailbox and email packages, procmail's formail
and Dovecot's doveadm.

    mail_readers.py MSGEXTRACT MKSTORE SAMPLE_STORE SAMPLE_MESSAGES WORK

Each store is written three times, as .eml files, as an mbox and as a
Maildir. The mbox must hold exactly one message per .eml file, in order,
each the .eml's bytes once line ends are made the same (and its '>From '
lines unquoted), and formail must count as many; the Maildir must hold each
.eml's bytes, line ends made LF, once, in cur/ and flagged seen. Python's
mailbox and doveadm read both: every message is found with its bytes and
its date, the date that the mbox's "From " line gives and the Maildir file's
modification time, which doveadm takes as the message's arrival. The date
expected is worked out here from the message's head: the topmost Received:
field's text after its last ';', else Date:, else the store's modification
time.

The stores: the sample, on which the email parser must also find in each
.eml file every header field of the message the store was made from; a
store of 10,000 made-up messages (LF and CR LF line ends, lines starting
"From " and ">From ", a few without a final line end, odd and missing
fields); and a store of heads that each pick the date another way, some of
them marked deleted and recovered by --deleted into outputs of their own.
"""
import calendar
import collections
import datetime
import email.parser
import email.policy
import email.utils
import functools
import glob
import json
import mailbox
import os
import pwd
import random
import re
import shutil
import socket
import struct
import subprocess
import sys
import tempfile


def fail(what):
    sys.exit("mail_readers: " + what)


def extract(msgextract, store, folder, options):
    """Runs the command in folder; returns its process id, which the
    Maildir's file names carry."""
    os.makedirs(folder)
    run = subprocess.Popen([msgextract] + options + [os.path.abspath(store)], cwd=folder,
                           stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    _, err = run.communicate()
    if run.returncode != 0 or err:
        fail("%s %s: status %d, %r" % (" ".join(options), store, run.returncode, err))
    return run.pid


def numbered(folder):
    names = [n for n in os.listdir(folder) if n.endswith(".eml")]
    return sorted(names, key=lambda n: int(n[:-4]))


def unquoted(message):
    return re.sub(rb"(?m)^>(>*From )", rb"\1", message)


def lf(message):
    return message.replace(b"\r\n", b"\n")


def mbox_form(message):
    """A message as the mbox holds it: the mbox ends every last line."""
    return message if not message or message.endswith(b"\n") else message + b"\n"


def parsed_date(text):
    """Seconds since 1970 UTC of a mail date, or None; a date without a
    zone is UTC."""
    try:
        when = email.utils.parsedate_to_datetime(text)
    except (TypeError, ValueError, IndexError):
        return None
    if when.tzinfo is None:
        when = when.replace(tzinfo=datetime.timezone.utc)
    return calendar.timegm(when.utctimetuple())


@functools.lru_cache(maxsize=None)  # each message's date is asked for by every reader
def expected_date(message, store_time):
    head = email.parser.BytesParser(policy=email.policy.compat32).parsebytes(
        message, headersonly=True)
    received = head.get_all("Received") or []
    if received and ";" in str(received[0]):
        date = parsed_date(str(received[0]).rsplit(";", 1)[1])
        if date is not None:
            return date
    sent = head.get_all("Date") or []
    if sent:
        date = parsed_date(str(sent[0]))
        if date is not None:
            return date
    return store_time


def separator_date(line):
    """The date that ends an mbox's "From " line, as "Tue Jun  4 10:00:00 2002"."""
    words = line.split()[-5:]
    try:
        when = datetime.datetime.strptime(" ".join(words), "%a %b %d %H:%M:%S %Y")
    except ValueError:
        return None
    return calendar.timegm(when.timetuple())


def utc(date):
    try:
        return "%d (%s)" % (date, datetime.datetime(1970, 1, 1) + datetime.timedelta(seconds=date))
    except OverflowError:
        return "%d" % date


def check_mbox(where, path, emls, store_time):
    """emls: the .eml files' bytes, line ends made LF, in order."""
    box = mailbox.mbox(path, create=False)
    keys = list(box.keys())
    if len(keys) != len(emls):
        fail("%s: mailbox.mbox finds %d messages for %d .eml files" % (where, len(keys), len(emls)))
    for n, (key, eml) in enumerate(zip(keys, emls)):
        if unquoted(box.get_bytes(key)) != mbox_form(eml):
            fail("%s: message %d of the mbox differs from .eml number %d" % (where, key, n))
        line = box.get_message(key).get_from()
        want = expected_date(eml, store_time)
        if separator_date(line) != want:
            fail("%s: message %d's separator \"From %s\" should carry %s"
                 % (where, key, line, utc(want)))
    box.close()

    counted = subprocess.run(["formail", "-A", "X-Counted-By-Formail: yes", "-s"],
                             stdin=open(path, "rb"), stdout=subprocess.PIPE,
                             check=True).stdout
    found = len(re.findall(rb"(?m)^X-Counted-By-Formail: yes$", counted))
    if found != len(emls):
        fail("%s: formail counts %d messages for %d .eml files" % (where, found, len(emls)))


def maildir_host():
    return socket.gethostname().replace("/", "\\057").replace(":", "\\072") or "localhost"


def check_maildir(where, path, emls, store_time, pid):
    """Returns the Maildir's keys (file names without the flags)."""
    if sorted(os.listdir(path)) != ["cur", "new", "tmp"]:
        fail("%s: the Maildir holds %s" % (where, sorted(os.listdir(path))))
    for left in ("new", "tmp"):
        if os.listdir(os.path.join(path, left)):
            fail("%s: %s/ is not empty: %s" % (where, left, os.listdir(os.path.join(path, left))))
    name = re.compile(r"\d+\.M\d+S[0-9a-f]{8}\.%s$" % re.escape(maildir_host()))
    box = mailbox.Maildir(path, factory=None, create=False)
    found = collections.Counter()
    for key in box.keys():
        message = box.get_message(key)
        data = box.get_bytes(key)
        found[data] += 1
        if not name.match(key) or message.get_subdir() != "cur" or message.get_flags() != "S":
            fail("%s: %s in %s/ with flags %r: not TIME.MSLOTSMARK.%s:2,S in cur/"
                 % (where, key, message.get_subdir(), message.get_flags(), maildir_host()))
        want = expected_date(data, store_time)
        if message.get_date() != want:
            fail("%s: %s's modification time is %s, the message's date %s"
                 % (where, key, utc(int(message.get_date())), utc(want)))
    if found != collections.Counter(emls):
        fail("%s: mailbox.Maildir finds %d messages, %d of them as no .eml file holds them, "
             "for %d .eml files" % (where, sum(found.values()),
                                    sum((found - collections.Counter(emls)).values()), len(emls)))
    keys = set(box.keys())
    box.close()
    return keys


def unixtime(message):
    """doveadm's date.received.unixtime, which it prints unsigned: a date
    before 1970 as 2**64 less its distance from 1970."""
    date = int(message["date.received.unixtime"])
    return date - 2**64 if date >= 2**63 else date


class Dovecot:
    """doveadm, reading an mbox or a Maildir as Dovecot's mail programs do.
    Run as root, it will not read mail without a user to become: then it
    runs as the unprivileged user nobody, on a copy in a temporary folder
    that nobody can reach and not write to. Its index is kept in memory
    and its control files in a folder beside the copy, so that it adds
    nothing to the mail it reads."""

    def __init__(self):
        self.folder = tempfile.mkdtemp(prefix="mail_readers_dovecot.")
        os.chmod(self.folder, 0o755)
        # Without -u, doveadm reads the mail of $USER, at home in $HOME.
        user = pwd.getpwuid(os.geteuid())
        self.prefix = []
        if os.geteuid() == 0:
            user = pwd.getpwnam("nobody")
            self.prefix = ["setpriv", "--reuid=%d" % user.pw_uid,
                           "--regid=%d" % user.pw_gid, "--clear-groups"]
        self.env = dict(os.environ, HOME=self.folder, USER=user.pw_name)
        self.count = 0

    def fetch(self, kind, path, fields):
        """The fields of every message of the mbox or Maildir at path, in
        Dovecot's order, each a dict; text is bytes."""
        self.count += 1
        copy = os.path.join(self.folder, str(self.count))
        control = copy + ".control"
        os.mkdir(control)
        os.chmod(control, 0o777)
        if kind == "maildir":
            shutil.copytree(path, copy)  # keeps the modification times
            location = "maildir:%s:INDEX=MEMORY:CONTROL=%s" % (copy, control)
        else:
            shutil.copy2(path, copy)
            location = "mbox:%s:INBOX=%s:INDEX=MEMORY" % (control, copy)
        run = subprocess.run(self.prefix + ["doveadm", "-c", "/dev/null", "-f", "json",
                                            "-o", "mail_location=" + location,
                                            "fetch", " ".join(fields), "ALL"],
                             env=self.env, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        shutil.rmtree(copy) if kind == "maildir" else os.remove(copy)
        shutil.rmtree(control)
        if run.returncode != 0 or run.stderr:
            fail("doveadm on %s: status %d, %r" % (path, run.returncode, run.stderr))
        found = json.loads(run.stdout.decode("utf-8", "surrogateescape"))
        for message in found:
            if "text" in message:
                message["text"] = message["text"].encode("utf-8", "surrogateescape")
        return found

    def check_mbox(self, where, path, emls, store_time):
        found = self.fetch("mbox", path, ["date.received.unixtime", "text"])
        if len(found) != len(emls):
            fail("%s: doveadm finds %d messages in the mbox for %d .eml files"
                 % (where, len(found), len(emls)))
        for n, (message, eml) in enumerate(zip(found, emls)):
            if unquoted(message["text"]) != mbox_form(eml):
                fail("%s: doveadm's message %d of the mbox differs from .eml number %d"
                     % (where, n + 1, n))
            got, want = unixtime(message), expected_date(eml, store_time)
            if got != want:
                fail("%s: doveadm takes message %d of the mbox as arrived at %s, not %s"
                     % (where, n + 1, utc(got), utc(want)))

    def check_maildir(self, where, path, emls, store_time, keys):
        found = self.fetch("maildir", path, ["guid", "flags", "date.received.unixtime", "text"])
        texts = collections.Counter(message["text"] for message in found)
        if texts != collections.Counter(emls) or {m["guid"] for m in found} != keys:
            fail("%s: doveadm finds %d messages in the Maildir, %d of them as no .eml file "
                 "holds them, for %d .eml files" % (where, len(found),
                                                    sum((texts - collections.Counter(emls)).values()),
                                                    len(emls)))
        for message in found:
            got, want = unixtime(message), expected_date(message["text"], store_time)
            # \Recent: new to this session of Dovecot's, as any mail is.
            if set(message["flags"].split()) - {"\\Recent"} != {"\\Seen"} or got != want:
                fail("%s: doveadm takes %s, flags %r, as arrived at %s, not %s"
                     % (where, message["guid"], message["flags"], utc(got), utc(want)))


def check_store(msgextract, store, work, dovecot, deleted=False):
    """Returns the .eml files' folder, their names and, with deleted, the
    names in its deleted/."""
    options = ["--deleted"] if deleted else []
    emlFolder = os.path.join(work, "eml")
    mboxFolder, maildirFolder = os.path.join(work, "mbox"), os.path.join(work, "maildir")
    extract(msgextract, store, emlFolder, ["--eml"] + options)
    extract(msgextract, store, mboxFolder, ["--mbox"] + options)
    pid = extract(msgextract, store, maildirFolder, ["--maildir"] + options)
    stem = os.path.splitext(os.path.basename(store))[0]
    store_time = os.stat(store).st_mtime_ns // 10**9

    groups = [("", emlFolder, stem + ".mbox", stem)]
    if deleted:
        groups.append(("deleted ", os.path.join(emlFolder, "deleted"), stem + ".deleted.mbox",
                       stem + ".deleted"))
    for what, _, mbox, maildir in groups:
        if mbox not in os.listdir(mboxFolder) or maildir not in os.listdir(maildirFolder):
            fail("%s: no %s%s beside %s, no %s beside %s" % (store, what, mbox,
                 os.listdir(mboxFolder), maildir, os.listdir(maildirFolder)))
    if (len(os.listdir(mboxFolder)) != len(groups) or
            len(os.listdir(maildirFolder)) != len(groups)):
        fail("%s: the mbox folder holds %s, the Maildir's %s"
             % (store, os.listdir(mboxFolder), os.listdir(maildirFolder)))

    names = []
    for what, folder, mbox, maildir in groups:
        where = "%s (%smessages)" % (store, what)
        names.append(numbered(folder))
        emls = []
        for name in names[-1]:
            with open(os.path.join(folder, name), "rb") as f:
                emls.append(lf(f.read()))
        if not emls:
            fail("%s: no .eml files" % where)
        check_mbox(where, os.path.join(mboxFolder, mbox), emls, store_time)
        dovecot.check_mbox(where, os.path.join(mboxFolder, mbox), emls, store_time)
        maildir = os.path.join(maildirFolder, maildir)
        keys = check_maildir(where, maildir, emls, store_time, pid)
        dovecot.check_maildir(where, maildir, emls, store_time, keys)
    return (emlFolder,) + tuple(names)


def made_up_messages(folder, count):
    """count messages, each a file of its own; returns their paths."""
    os.makedirs(folder)
    rng = random.Random(24)

    def date():
        return "%s, %d %s %d %02d:%02d:%02d %s" % (
            rng.choice(["Mon", "Tue", "Wed"]), rng.randint(1, 28),
            rng.choice(["Jan", "Jun", "Dec"]), rng.randint(1995, 2026),
            rng.randint(0, 23), rng.randint(0, 59), rng.randint(0, 59),
            rng.choice(["+0000", "-0700", "+0530", "EST"]))

    paths = []
    for n in range(count):
        lines = []
        for hop in range(rng.choice([0, 0, 0, 1, 2])):
            lines.append("Received: from relay%d.example.net (relay%d [192.0.2.%d])\n"
                         "\tby mx.example.org; %s" % (hop, hop, n % 250, date()))
        if n % 97 != 0:
            lines.append("From: User %d <user%d@example.org>" % (n, n))
        if n % 89 != 0:
            lines.append("Date: " + date())
        lines.append("Subject: message %d" % n)
        lines.append("Message-ID: <%d@example.org>" % n)
        lines.append("")
        for _ in range(rng.randint(0, 30)):
            lines.append(rng.choice(["From the start of a line", ">From a quote",
                                     ">>From deeper", "From", "plain text " * rng.randint(0, 9),
                                     "", "a lone \r inside"]))
        end = "\r\n" if n % 3 == 0 else "\n"
        text = ("\n".join(lines) + ("" if n % 50 == 0 else "\n")).replace("\n", end)
        path = os.path.join(folder, "%05d.eml" % n)
        with open(path, "wb") as f:
            f.write(text.encode())
        paths.append(path)
    return paths


# Heads that each take their date another way, and whether the store marks
# the message deleted. Every date differs from every other and from the
# store's time, so that a date taken from the wrong place shows.
DATED = [
    # The topmost Received: wins over the one below it and over Date:,
    # wherever Date: stands.
    (False, "Date: Mon, 3 Jun 2002 09:00:00 +0000\n"
            "Received: from a.example.net by mx.example.org; Tue, 4 Jun 2002 10:00:00 +0000\n"
            "Received: from b.example.net by a.example.net; Tue, 4 Jun 2002 09:59:00 +0000\n"),
    # The date is the text after the last ';', and the field may be folded.
    (True, "Received: from a.example.net (helo=x; auth=y)\n"
           "\tby mx.example.org;\n"
           "\tWed, 5 Jun 2002 11:30:15 -0700 (PDT)\n"
           "Date: Mon, 3 Jun 2002 09:00:01 +0000\n"),
    # Field names in any case; no day of the week, no seconds, no zone.
    (False, "RECEIVED: by mx.example.org; 6 Jun 2002 12:00\nDATE: Mon, 3 Jun 2002 09:00:02 +0000\n"),
    # A Received: without a date, or with one that cannot be read, leaves Date:.
    (False, "Received: from a.example.net by mx.example.org\nDate: Fri, 7 Jun 2002 08:00:00 +0200\n"),
    (True, "Received: by mx.example.org; yesterday\nDate: Sat, 8 Jun 2002 08:00:00 EST\n"),
    # Dates before 1970 and after 2038.
    (False, "Date: Sun, 20 Jul 1969 20:17:40 +0000\n"),
    (False, "Received: by mx.example.org; Fri, 1 Jan 2100 00:00:00 +0000\n"),
    # Neither in the head: the store's time, also for a message marked
    # deleted; fields after the blank line are the body's.
    (False, ""),
    (True, "X-Note: none\n"),
]
DATED_BODY = ("Subject: dated\n\nReceived: by mx.example.org; Sun, 9 Jun 2002 00:00:00 +0000\n"
              "Date: Sun, 9 Jun 2002 00:00:00 +0000\nFrom the body\n")
STORE_TIME = 1300000000  # 13 March 2011


def mark_deleted(store, numbers):
    """Gives the first block of these messages (counting from 0, in the
    index's order) the mark of a message the old program deleted, in the
    store's bytes: the word at 48 points at the index, whose pages of 636
    bytes hold after 24 bytes 51 entries of 12, each starting with an entry
    record's offset; bytes 25 to 27 of the record are the body's offset,
    and the first block's second word the mark."""
    with open(store, "rb") as f:
        data = bytearray(f.read())
    page, entries = struct.unpack_from("<I", data, 48)[0], []
    while True:
        for slot in range(51):
            entry = struct.unpack_from("<I", data, page + 24 + 12 * slot)[0]
            if entry == 0:
                break
            entries.append(entry)
        if entry == 0:
            break
        page += 636
    for n in numbers:
        body = int.from_bytes(data[entries[n] + 25:entries[n] + 28], "little")
        struct.pack_into("<I", data, body + 4, 508)
    with open(store, "wb") as f:
        f.write(data)


def check_dated(msgextract, mkstore, work, dovecot):
    """The dates store: each head of DATED in a message, those marked
    deleted recovered with --deleted."""
    folder = os.path.join(work, "dated-messages")
    os.makedirs(folder)
    paths = []
    for n, (_, head) in enumerate(DATED):
        paths.append(os.path.join(folder, "%d.eml" % n))
        # Every second one with CR LF line ends: the head is read in either.
        text = ("Message-ID: <dated%d@example.org>\n" % n) + head + DATED_BODY
        with open(paths[-1], "wb") as f:
            f.write(text.replace("\n", "\r\n" if n % 2 else "\n").encode())
    store = os.path.join(work, "dated.store")
    # Chains of short blocks: only the first block's mark counts.
    subprocess.run([mkstore, "-b", "40", store] + paths, check=True, stdout=subprocess.DEVNULL)
    marked = [n for n, (deleted, _) in enumerate(DATED) if deleted]
    mark_deleted(store, marked)
    os.utime(store, (STORE_TIME, STORE_TIME))

    emlFolder, kept, recovered = check_store(msgextract, store, os.path.join(work, "dated"),
                                             dovecot, deleted=True)
    for names, folder, wanted in ((kept, emlFolder, [n for n in range(len(DATED)) if n not in marked]),
                               (recovered, os.path.join(emlFolder, "deleted"), marked)):
        got = []
        for name in names:
            with open(os.path.join(folder, name), "rb") as f:
                got.append(lf(f.read()))
        want = []
        for n in wanted:
            with open(paths[n], "rb") as f:
                want.append(lf(f.read()))
        if got != want:
            fail("%s: %s holds %s, not the messages %s" % (store, folder, names, wanted))


def header_fields(path):
    with open(path, "rb") as f:
        message = email.parser.BytesParser(policy=email.policy.compat32).parse(f)
    return [(name, re.sub(r"\r?\n", "\n", value)) for name, value in message.items()]


def main():
    if len(sys.argv) != 6:
        fail("usage: mail_readers.py MSGEXTRACT MKSTORE SAMPLE_STORE SAMPLE_MESSAGES WORK")
    msgextract, mkstore, sample, sources, work = sys.argv[1:]
    for reader, package in (("formail", "procmail"), ("doveadm", "dovecot-core"),
                            ("setpriv", "util-linux")):
        if shutil.which(reader) is None and (reader != "setpriv" or os.geteuid() == 0):
            fail("%s is missing (Debian's %s)" % (reader, package))
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    dovecot = Dovecot()
    try:
        check_stores(msgextract, mkstore, sample, sources, work, dovecot)
    finally:
        shutil.rmtree(dovecot.folder, ignore_errors=True)
    shutil.rmtree(work)
    print("mail_readers: the .eml files, the mbox and the Maildir agree with Python's mailbox, "
          "formail and doveadm on three stores")


def check_stores(msgextract, mkstore, sample, sources, work, dovecot):
    emlFolder, names = check_store(msgextract, sample, os.path.join(work, "sample"), dovecot)
    messages = sorted(glob.glob(os.path.join(sources, "*.eml")))
    if len(messages) != len(names):
        fail("the sample gives %d .eml files for %d messages" % (len(names), len(messages)))
    for source, name in zip(messages, names):
        want = header_fields(source)
        got = header_fields(os.path.join(emlFolder, name))
        if not want or got != want:
            fail("%s: the email parser finds %r, the message has %r" % (name, got, want))

    check_dated(msgextract, mkstore, work, dovecot)

    large = os.path.join(work, "large.store")
    paths = made_up_messages(os.path.join(work, "made-up"), 10000)
    subprocess.run([mkstore, "-b", "512", large] + paths, check=True, stdout=subprocess.DEVNULL)
    os.utime(large, (STORE_TIME, STORE_TIME))
    check_store(msgextract, large, os.path.join(work, "large"), dovecot)


main()
