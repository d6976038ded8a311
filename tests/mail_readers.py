#!/usr/bin/env python3
"""Reads the command's .eml files and mbox back with mail readers that are
not ours: Python's mailbox and email packages, and procmail's formail.

    mail_readers.py MSGEXTRACT MKSTORE SAMPLE_STORE SAMPLE_MESSAGES WORK

On the sample store and on a store of 10,000 made-up messages (LF and
CR LF line ends, lines starting "From " and ">From ", a few without a
final line end, odd and missing fields), made by mkstore:
the mbox must hold exactly one message per .eml file, in order, each the
.eml's bytes once line ends are made the same (and its '>From ' lines
unquoted); formail must count as many. On the sample, the email parser
must find in each .eml file every header field of the message the store
was made from, with the same value.
"""
import email.parser
import email.policy
import glob
import mailbox
import os
import random
import re
import shutil
import subprocess
import sys


def fail(what):
    sys.exit("mail_readers: " + what)


def extract(msgextract, store, folder, option):
    os.makedirs(folder)
    run = subprocess.run([msgextract, option, os.path.abspath(store)], cwd=folder,
                         stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    if run.returncode != 0 or run.stderr:
        fail("%s %s: status %d, %r" % (option, store, run.returncode, run.stderr))


def numbered(folder):
    names = [n for n in os.listdir(folder) if n.endswith(".eml")]
    return sorted(names, key=lambda n: int(n[:-4]))


def unquoted(message):
    return re.sub(rb"(?m)^>(>*From )", rb"\1", message)


def check_store(msgextract, store, work):
    emlFolder, mboxFolder = os.path.join(work, "eml"), os.path.join(work, "mbox")
    extract(msgextract, store, emlFolder, "--eml")
    extract(msgextract, store, mboxFolder, "--mbox")
    names = numbered(emlFolder)
    stem = os.path.splitext(os.path.basename(store))[0]
    mboxPath = os.path.join(mboxFolder, stem + ".mbox")
    if sorted(os.listdir(mboxFolder)) != [stem + ".mbox"]:
        fail("%s: the mbox folder holds %s" % (store, os.listdir(mboxFolder)))

    box = mailbox.mbox(mboxPath, create=False)
    keys = list(box.keys())
    if len(keys) != len(names) or not names:
        fail("%s: mailbox.mbox finds %d messages for %d .eml files"
             % (store, len(keys), len(names)))
    for key, name in zip(keys, names):
        with open(os.path.join(emlFolder, name), "rb") as f:
            eml = f.read().replace(b"\r\n", b"\n")
        if eml and not eml.endswith(b"\n"):
            eml += b"\n"  # the mbox ends every message's last line
        if unquoted(box.get_bytes(key)) != eml:
            fail("%s: message %d of the mbox differs from %s" % (store, key, name))
    box.close()

    counted = subprocess.run(["formail", "-A", "X-Counted-By-Formail: yes", "-s"],
                             stdin=open(mboxPath, "rb"), stdout=subprocess.PIPE,
                             check=True).stdout
    found = len(re.findall(rb"(?m)^X-Counted-By-Formail: yes$", counted))
    if found != len(names):
        fail("%s: formail counts %d messages for %d .eml files" % (store, found, len(names)))
    return emlFolder, names


def made_up_messages(folder, count):
    """count messages, each a file of its own; returns their paths."""
    os.makedirs(folder)
    rng = random.Random(24)
    paths = []
    for n in range(count):
        lines = []
        if n % 97 != 0:
            lines.append("From: User %d <user%d@example.org>" % (n, n))
        if n % 89 != 0:
            lines.append("Date: %s, %d %s %d %02d:%02d:%02d %s"
                         % (rng.choice(["Mon", "Tue", "Wed"]), rng.randint(1, 28),
                            rng.choice(["Jan", "Jun", "Dec"]), rng.randint(1995, 2026),
                            rng.randint(0, 23), rng.randint(0, 59), rng.randint(0, 59),
                            rng.choice(["+0000", "-0700", "+0530", "EST"])))
        lines.append("Subject: message %d" % n)
        lines.append("Message-ID: <%d@example.org>" % n)
        lines.append("")
        for _ in range(rng.randint(0, 30)):
            lines.append(rng.choice(["From the start of a line", ">From a quote",
                                     ">>From deeper", "From", "plain text " * rng.randint(0, 9),
                                     "", "a lone \r inside"]))
        end = "\r\n" if n % 3 == 0 else "\n"
        text = end.join(lines) + ("" if n % 50 == 0 else end)
        path = os.path.join(folder, "%05d.eml" % n)
        with open(path, "wb") as f:
            f.write(text.encode())
        paths.append(path)
    return paths


def header_fields(path):
    with open(path, "rb") as f:
        message = email.parser.BytesParser(policy=email.policy.compat32).parse(f)
    return [(name, re.sub(r"\r?\n", "\n", value)) for name, value in message.items()]


def main():
    if len(sys.argv) != 6:
        fail("usage: mail_readers.py MSGEXTRACT MKSTORE SAMPLE_STORE SAMPLE_MESSAGES WORK")
    msgextract, mkstore, sample, sources, work = sys.argv[1:]
    if shutil.which("formail") is None:
        fail("formail is missing (Debian's procmail)")
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)

    emlFolder, names = check_store(msgextract, sample, os.path.join(work, "sample"))
    messages = sorted(glob.glob(os.path.join(sources, "*.eml")))
    if len(messages) != len(names):
        fail("the sample gives %d .eml files for %d messages" % (len(names), len(messages)))
    for source, name in zip(messages, names):
        want = header_fields(source)
        got = header_fields(os.path.join(emlFolder, name))
        if not want or got != want:
            fail("%s: the email parser finds %r, the message has %r" % (name, got, want))

    large = os.path.join(work, "large.store")
    paths = made_up_messages(os.path.join(work, "made-up"), 10000)
    subprocess.run([mkstore, "-b", "512", large] + paths, check=True, stdout=subprocess.DEVNULL)
    check_store(msgextract, large, os.path.join(work, "large"))
    shutil.rmtree(work)
    print("mail_readers: the mbox, the .eml files and formail agree on both stores")


main()
