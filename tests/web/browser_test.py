#!/usr/bin/python3
"""The page in a real browser, against the Linux command.

    browser_test.py PAGE TOOLS OUT AXE [ONLY]

PAGE is msgextract.html, TOOLS the directory of the native build
(msgextract, mkstore, randomstore, genbench), OUT an empty directory for
the stores, the command's files, the downloads and the screenshots, AXE
axe-core's axe.min.js. ONLY, a regular expression, keeps the stores whose
names it finds (and the Cancel case only when it keeps both of its stores),
for a quick look at a few.

Headless Chromium, driven by chromedriver, opens the page from a server on
127.0.0.1 and from file://, gives it each store through the file picker and
takes what it offers: a zip of .txt files, a zip of .eml files, or one
.mbox file. For every store and each of the three, the result must hold
exactly the files the command writes (with no option, --eml or --mbox),
byte for byte; for the stores with messages marked deleted, the same again
with the box "also recover deleted messages" checked, against the command
with --deleted (deleted/N.txt in the zip, STEM.deleted.mbox offered beside
STEM.mbox). The lines under "Problems found"
must be the command's standard error; the counts must match its progress
steps, the page's closing line must carry the command's summary (-v),
and the bar must be full. A file that is not a store
must end in the error state, and a store without messages, or whose
messages are all deleted (unless they are recovered), in the "nothing"
one, with nothing offered. A
run is cancelled halfway, and the page must then take the next store as
if nothing had happened. The folder way
is run too, into the browser's private file system, which takes the same
calls as a folder the user picks. axe-core checks the page before a run,
during one and in every state a run ends in: no violation at all. No
request may go anywhere but 127.0.0.1.
"""

import functools
import hashlib
import http.server
import json
import os
import re
import shutil
import subprocess
import sys
import threading
import time
import zipfile

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By

RUN_SECONDS = 900  # the 100,000-message store takes the longest


def makeStores(tools, stores, only):
    """The stores, by name: how each is made, and what it shows."""
    def tool(name, *args):
        subprocess.run([os.path.join(tools, name), *map(str, args)], check=True,
                       stdout=subprocess.DEVNULL)

    here = os.path.dirname(os.path.abspath(__file__))
    root = os.path.dirname(os.path.dirname(here))
    made = []

    # state: how a run ends; recovered: how it ends with the deleted
    # messages recovered, for a store with some (None: no such run).
    def store(name, make, state='done', recovered=None):
        if not re.search(only, name):
            return
        path = os.path.join(stores, name)
        make(path)
        made.append((path, state, recovered))

    def markDeleted(path, slots):
        """Marks the first block of each slot's body deleted (508)."""
        with open(path, 'r+b') as f:
            data = bytearray(f.read())
            word = lambda at: int.from_bytes(data[at:at + 4], 'little')
            page = word(48)
            for k in slots:
                record = word(page + 24 + 12 * k)
                body = int.from_bytes(data[record + 25:record + 28], 'little')
                data[body + 4:body + 8] = (508).to_bytes(4, 'little')
            f.seek(0)
            f.write(data)

    # The sample: five messages, LF and CR LF line ends.
    store('sample.store', lambda p: shutil.copy(os.path.join(root, 'examples', 'sample.store'), p))
    # Damaged: data past the end (written with zeros), shared bodies, marked
    # and empty slots; a chain that loops.
    store('damaged.store', lambda p: tool('randomstore', 2, p), 'done', 'done')
    # Cut short inside its index, so that no message can be found: an
    # error, as for a file that is not a store.
    store('truncated.store', lambda p: tool('randomstore', 15, p), 'failed')
    store('loop.store', lambda p: tool('randomstore', 8, p))
    # Every kind of line end, a CR LF split across two blocks, 0x00, 0x1A.
    store('line-ends.store', lambda p: tool('randomstore', 'line-ends', p))
    # Hostile: 3,000 chains that all join one shared chain of 30,000 empty
    # blocks; the run's budget refuses nearly all of them, one line each.
    store('hostile.store', lambda p: tool('genbench', 'shared', 3000, 30000, p))
    # Files that are not stores: too short to hold an index, empty, and a
    # text whose index runs past its end. Each is an error, never "Done".
    store('tiny.store', lambda p: open(p, 'wb').write(b'not a store\n'), 'failed')
    store('empty.store', lambda p: open(p, 'wb').close(), 'failed')
    store('readme.store', lambda p: shutil.copy(os.path.join(root, 'README.md'), p), 'failed')
    # A sound store whose index ends at once: nothing found.
    store('no-messages.store', lambda p: open(p, 'wb').write(
        bytes(48) + (52).to_bytes(4, 'little') + bytes(636)), 'nothing')

    # Three messages, each marked deleted on its first block: a whole run
    # (status 0) that writes no message, with nothing to save, never an
    # empty zip under "Done"; with them recovered, all three come out.
    def allDeleted(path):
        tool('mkstore', path, *(os.path.join(root, 'examples', 'messages', name)
                                for name in ('1-meeting.eml', '2-reply.eml', '5-short.eml')))
        markDeleted(path, range(3))
    store('deleted.store', allDeleted, 'nothing', 'done')

    # Live and deleted messages in turn, so that the two mboxes are written
    # side by side: the last three are each larger than what the extraction
    # holds of an mbox before handing it over, so that pieces of the one
    # and of the other come between each other. A message without a date
    # among each: its separator takes the store's time, set to a day of
    # 2001, which the page must read from the File as the command reads it
    # from the disk.
    def someDeleted(path):
        undated = os.path.join(stores, 'undated.txt')
        with open(undated, 'wb') as out:
            out.write(b'From: someone@example.org\nSubject: no date\n\nFrom here on, no date.\n')
        large = []
        for name in 'ABC':
            large.append(os.path.join(stores, 'large-%s.txt' % name))
            with open(large[-1], 'wb') as out:
                out.write(b'Subject: large %s\n\n' % name.encode())
                for i in range(6000):
                    out.write(b'%s %05d the quick brown fox jumps over the lazy dog\n'
                              % (name.encode(), i))
        tool('mkstore', path, *(os.path.join(root, 'examples', 'messages', name)
                                for name in ('1-meeting.eml', '2-reply.eml')),
             undated, undated, os.path.join(root, 'examples', 'messages', '5-short.eml'), *large)
        for made in [undated] + large:
            os.remove(made)
        markDeleted(path, (1, 3, 6))
        os.utime(path, (1000000000, 1000000000))
    store('some-deleted.store', someDeleted, 'done', 'done')

    # One body of 40 MiB, past the page's 32 MiB read slices and zip pages.
    def bigBody(path):
        text = os.path.join(stores, 'big.txt')
        line = b'%08d the quick brown fox jumps over the lazy dog\n'
        with open(text, 'wb') as out:
            for i in range(40 * 1024 * 1024 // 56):
                out.write(line % i)
        tool('mkstore', path, os.path.join(root, 'examples', 'messages', '5-short.eml'), text)
        os.remove(text)
    store('big-body.store', bigBody)
    # 100,000 messages, as in the benchmark.
    store('messages-100000.store',
          lambda p: tool('genbench', 'messages', 100000, p, os.devnull, os.devnull))
    return made


# The page's results (web/page.js, kResults), with the command's option
# for each; with the box "also recover deleted messages" checked, --deleted
# as well.
RESULTS = [('txt', []), ('eml', ['--eml']), ('mbox', ['--mbox'])]
RECOVER = ['--deleted']


def runCommand(msgextract, store, where, options):
    """The command run as a user would, in a fresh directory: `msgextract
    -v [OPTION] NAME` beside the store, so that its lines name the store as
    the page does. Returns files, standard error without the summary, the
    summary (None when there is none), steps and status."""
    os.makedirs(where)
    name = os.path.basename(store)
    os.symlink(store, os.path.join(where, name))
    done = subprocess.run([msgextract, '-v', *options, name], cwd=where, capture_output=True)
    os.remove(os.path.join(where, name))
    # By their names in the folder: deleted/3.txt for a file in deleted/.
    files = {}
    for folder, _, entries in os.walk(where):
        for entry in entries:
            path = os.path.join(folder, entry)
            with open(path, 'rb') as f:
                files[os.path.relpath(path, where).replace(os.sep, '/')] = f.read()
    shutil.rmtree(where)
    stderr = done.stderr.decode('utf-8')
    last = stderr.rfind('\n', 0, len(stderr) - 1) + 1
    summary = None
    if re.match(r'msgextract: %s: \d+ messages? written to ' % re.escape(name), stderr[last:]):
        stderr, summary = stderr[:last], stderr[last:]
    return {'files': files, 'stderr': stderr, 'summary': summary,
            'steps': done.stdout.count(b'%'), 'status': done.returncode}


class QuietHandler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        self.server.paths.append(self.path)


def startServer(directory):
    handler = functools.partial(QuietHandler, directory=directory)
    server = http.server.ThreadingHTTPServer(('127.0.0.1', 0), handler)
    server.paths = []
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def startBrowser(profile, downloads):
    options = webdriver.ChromeOptions()
    options.binary_location = '/usr/bin/chromium'
    for flag in ['--headless=new', '--no-sandbox', '--disable-gpu', '--disable-quic',
                 '--no-first-run', '--disable-background-networking',
                 '--disable-component-update', '--disable-sync',
                 '--window-size=1000,1500', '--user-data-dir=' + profile]:
        options.add_argument(flag)
    options.set_capability('goog:loggingPrefs', {'performance': 'ALL'})
    driver = webdriver.Chrome(service=Service('/usr/bin/chromedriver'), options=options)
    driver.execute_cdp_cmd('Browser.setDownloadBehavior',
                           {'behavior': 'allow', 'downloadPath': downloads})
    # What the browser's first, empty tab loaded is its own, not the page's.
    driver.get_log('performance')
    return driver


def requestsMade(driver):
    urls = []
    for entry in driver.get_log('performance'):
        message = json.loads(entry['message'])['message']
        if message['method'] == 'Network.requestWillBeSent':
            urls.append(message['params']['request']['url'])
    return urls


def pageNumber(driver, element):
    text = driver.find_element(By.ID, element).get_property('textContent')
    return int(''.join(c for c in text if c.isdigit()))


def waitForRun(driver):
    status = driver.find_element(By.ID, 'status')
    deadline = time.time() + RUN_SECONDS
    while status.get_attribute('data-state') == 'running' and time.time() < deadline:
        time.sleep(0.2)
    return status


REASONS = [('repeats', 'count-repeats'), ('empty', 'count-empty'), ('deleted', 'count-deleted'),
           ('damaged', 'count-damaged'), ('notWritten', 'count-not-written'),
           ('notReached', 'count-not-reached'), ('recovered', 'count-recovered')]


def checkFinishedPage(driver, expected, state, problems, where, commandWrote):
    """What every finished run shows, zip or folder: the end state the
    store calls for, with focus on what it ended in, the command's lines,
    counts by reason that agree with the command's steps, and the command's
    summary, with the page's result `where` standing for where the command
    wrote (`commandWrote`, as its summary names it)."""
    status = driver.find_element(By.ID, 'status')
    if status.get_attribute('data-state') != state:
        problems.append('ended %r (%s), not %r'
                        % (status.get_attribute('data-state'), status.text, state))
        return
    focused = driver.execute_script('return document.activeElement.id')
    wanted = 'download' if state == 'done' and driver.find_element(By.ID, 'result').is_displayed() \
        else 'status'
    if focused != wanted:
        problems.append('focus on %r, not %r' % (focused, wanted))
    bar = driver.find_element(By.ID, 'progress-bar')
    full = bar.get_property('value') == bar.get_property('max') == 100
    if full != (state != 'failed' and json.loads(status.get_attribute('data-counts'))['entries'] > 0):
        problems.append('bar at %s of %s' % (bar.get_property('value'), bar.get_property('max')))
    if state != 'done' and status.text.startswith('Done'):
        problems.append('says %r' % status.text)
    shown = driver.find_element(By.ID, 'diagnostics').get_property('textContent')
    if shown != expected['stderr']:
        problems.append('problems shown differ from standard error:\n  page: %r\n  command: %r'
                        % (shown[:300], expected['stderr'][:300]))
    counts = json.loads(status.get_attribute('data-counts'))
    if pageNumber(driver, 'count-written') != counts['written']:
        problems.append('%d written shown, %d counted'
                        % (pageNumber(driver, 'count-written'), counts['written']))
    for reason, element in REASONS:
        if pageNumber(driver, element) != counts[reason]:
            problems.append('%s shown as %d, counted %d'
                            % (reason, pageNumber(driver, element), counts[reason]))
    if counts['written'] + sum(counts[reason] for reason, _ in REASONS) != counts['entries'] \
            or counts['entries'] != expected['steps']:
        problems.append('counts %s do not add up to the command\'s %d steps'
                        % (counts, expected['steps']))
    # The same words and counts as the command's summary, the page's result
    # standing for the command's folder. A store that does not look like
    # one has no summary: the page says so instead.
    if expected['summary'] is not None and state != 'failed':
        said = expected['summary'][len('msgextract: '):].rstrip('\n')
        if ' written to %s' % commandWrote not in said:
            problems.append('the command\'s summary %r does not name %r' % (said, commandWrote))
        said = said.replace(' written to ' + commandWrote, ' written to ' + where, 1)
        # What the command adds for its options: the page has a box for the
        # deleted messages, and its result is their place.
        said = said.replace(' (--deleted recovers them)', '')
        said = re.sub(r'( deleted ones? recovered) to [^;]*', r'\1', said)
        if said not in status.text:
            problems.append('the page says %r, not the command\'s %r' % (status.text, said))
    elif state == 'failed' and expected['status'] == 2 and \
            'does not look like a message store' not in status.text:
        problems.append('a file that is not a store shows %r' % status.text)
    if state != 'failed' and counts['entries'] > 0 and \
            ('of %s messages' % format(counts['entries'], ',')) not in \
            driver.find_element(By.ID, 'running-count').text:
        problems.append('no "of N": %r' % driver.find_element(By.ID, 'running-count').text)
    if status.get_attribute('data-exit-status') != str(expected['status']):
        problems.append('status %s, the command %d'
                        % (status.get_attribute('data-exit-status'), expected['status']))


def compareFiles(got, expected, problems):
    if sorted(got) != sorted(expected):
        missing = sorted(set(expected) - set(got))[:5]
        extra = sorted(set(got) - set(expected))[:5]
        problems.append('%d files, the command %d (missing %s, extra %s)'
                        % (len(got), len(expected), missing, extra))
    for name in sorted(set(got) & set(expected)):
        if got[name] != expected[name]:
            problems.append(name + ' differs from the command\'s')
            break


def readZip(path):
    with zipfile.ZipFile(path) as archive:
        # Reading each member checks its CRC-32 as well.
        return {info.filename: archive.read(info) for info in archive.infolist()}


def waitForDownload(path, size):
    deadline = time.time() + 300
    while time.time() < deadline:
        if os.path.exists(path) and os.path.getsize(path) == size:
            return True
        time.sleep(0.2)
    return False


def checkAxe(driver, axe, where, problems):
    """axe-core on the page as it stands: no violation of any rule."""
    driver.execute_script(axe)
    driver.set_script_timeout(60)
    found = driver.execute_async_script(
        'const done = arguments[arguments.length - 1];'
        'axe.run(document).then((r) => done(r.violations.map((v) => v.id + " (" + v.impact +'
        ' "): " + v.nodes.map((n) => n.target.join(" ")).join(", "))),'
        ' (e) => done(["axe failed: " + e]));')
    for violation in found:
        problems.append('axe, %s: %s' % (where, violation))


def chooseResult(driver, result, recover):
    driver.find_element(By.CSS_SELECTOR, '#kinds input[value="%s"]' % result).click()
    box = driver.find_element(By.ID, 'recover-deleted')
    if box.is_selected() != recover:
        box.click()


def commandWrote(store, result):
    """Where the command's summary says it wrote, run beside the store."""
    name = os.path.basename(store)
    return name[:name.rindex('.')] + '.mbox' if result == 'mbox' else 'the current folder'


def runResult(driver, url, store, result, recover, expected, messages, state, downloads, shots,
              label, axe, problems):
    """One run to the download: a zip of .txt or .eml files, or the mbox
    itself (and the deleted messages' mbox), compared with the command's
    files."""
    driver.get(url)
    driver.find_element(By.ID, 'store-input').send_keys(store)
    chooseResult(driver, result, recover)
    driver.find_element(By.ID, 'to-zip').click()
    waitForRun(driver)
    name = os.path.basename(store)
    stem = name[:name.rindex('.')]
    where = {'txt': stem + '-messages.zip', 'eml': stem + '-eml.zip',
             'mbox': stem + '.mbox'}[result]
    checkFinishedPage(driver, expected, state, problems, where, commandWrote(store, result))
    if axe:
        checkAxe(driver, axe, 'after ' + label, problems)
    driver.save_screenshot(os.path.join(shots, label + '.png'))
    offered = driver.find_element(By.ID, 'result').is_displayed()
    if state != 'done' or not messages:
        if offered:
            problems.append('a result is offered though the command wrote no message')
        return
    if not offered:
        problems.append('no result offered')
        return
    # The mboxes as the command wrote them, each with a message in it (an
    # empty one is not offered, as nothing is for a store with nothing to
    # save), in the order the command names them; else the one zip.
    wanted = [where] if result != 'mbox' else \
        [mbox for mbox in (stem + '.mbox', stem + '.deleted.mbox') if expected['files'].get(mbox)]
    links = [link for link in driver.find_elements(By.CSS_SELECTOR, '#result a')
             if link.is_displayed()]
    names = [link.get_attribute('download') for link in links]
    if names != wanted:
        problems.append('offered %r, not %r' % (names, wanted))
        return
    got = {}
    for link, name in zip(links, names):
        path = os.path.join(downloads, name)
        if os.path.exists(path):
            os.remove(path)
        link.click()
        if not waitForDownload(path, int(link.get_attribute('data-bytes'))):
            problems.append('%s was not saved' % name)
            return
        try:
            if result == 'mbox':
                with open(path, 'rb') as f:
                    got[name] = f.read()
            else:
                got.update(readZip(path))
        except zipfile.BadZipFile as error:
            problems.append('bad zip: %s' % error)
        os.remove(path)
    compareFiles(got, {name: data for name, data in expected['files'].items()
                       if result != 'mbox' or name in wanted}, problems)


# The folder way, into the origin's private file system: the page's own
# startRun with a directory handle, as its button passes the folder picked.
FOLDER_RUN = '''
const done = arguments[arguments.length - 1];
(async () => {
  const root = await navigator.storage.getDirectory();
  for await (const name of root.keys())
    await root.removeEntry(name, { recursive: true });
  const folder = await root.getDirectoryHandle('out', { create: true });
  page.store = document.getElementById('store-input').files[0];
  await startRun(folder);
  // Every file, by its name under the folder (deleted/3.txt).
  const files = {};
  async function list(within, prefix) {
    for await (const [name, handle] of within.entries()) {
      if (handle.kind === 'directory') {
        await list(handle, prefix + name + '/');
        continue;
      }
      const digest = await crypto.subtle.digest('SHA-256', await (await handle.getFile()).arrayBuffer());
      files[prefix + name] = Array.from(new Uint8Array(digest),
                                        (b) => b.toString(16).padStart(2, '0')).join('');
    }
  }
  await list(folder, '');
  done(files);
})().catch((error) => done({ error: String(error) }));
'''


def runFolder(driver, url, store, result, recover, expected, state, problems):
    driver.get(url)
    driver.find_element(By.ID, 'store-input').send_keys(store)
    chooseResult(driver, result, recover)
    driver.set_script_timeout(RUN_SECONDS)
    files = driver.execute_async_script(FOLDER_RUN)
    if 'error' in files:
        problems.append('folder run failed: ' + files['error'])
        return
    # The folder the test makes, as the page names it; the mbox in it.
    name = os.path.basename(store)
    checkFinishedPage(driver, expected, state, problems,
                      'out/' + name[:name.rindex('.')] + '.mbox' if result == 'mbox' else 'out',
                      commandWrote(store, result))
    # The files are compared by their SHA-256, worked out in the browser.
    compareFiles(files, {name: hashlib.sha256(data).hexdigest()
                         for name, data in expected['files'].items()}, problems)


def runCancelled(driver, url, big, small, expected, downloads, shots, axe, problems):
    """The start page and a page mid-run pass axe; Cancel then ends the run
    at once and offers nothing, and the next store runs as usual."""
    driver.get(url)
    checkAxe(driver, axe, 'the start page', problems)
    driver.save_screenshot(os.path.join(shots, 'start.png'))
    driver.find_element(By.ID, 'store-input').send_keys(big)
    driver.find_element(By.ID, 'to-zip').click()
    counted = driver.find_element(By.ID, 'running-count')
    deadline = time.time() + 60
    while not re.match(r'[1-9][\d,]* of [\d,]+ messages', counted.text) and time.time() < deadline:
        time.sleep(0.05)
    checkAxe(driver, axe, 'a run', problems)
    driver.save_screenshot(os.path.join(shots, 'running.png'))
    cancel = driver.find_element(By.ID, 'cancel')
    if not cancel.is_displayed():
        problems.append('no Cancel during the run')
        return
    cancel.click()
    status = driver.find_element(By.ID, 'status')
    if status.get_attribute('data-state') != 'cancelled':
        problems.append('Cancel left the page %r: %s' % (status.get_attribute('data-state'), status.text))
        return
    handled = int(re.sub(r'\D', '', counted.text.split(' of ')[0]))
    if handled >= expected[big][('txt', False)]['steps']:
        problems.append('cancelled only after the whole run')
    if driver.execute_script('return page.run !== null || page.resultUrls.length > 0'):
        problems.append('a run or a zip is left behind the Cancel')
    if driver.find_element(By.ID, 'result').is_displayed() or cancel.is_displayed():
        problems.append('a zip or the Cancel button is still shown')
    if driver.execute_script('return document.activeElement.id') != 'status':
        problems.append('focus not on the status after Cancel')
    if driver.find_element(By.ID, 'to-zip').get_property('disabled'):
        problems.append('the page is not ready for another run')
    checkAxe(driver, axe, 'a cancelled run', problems)
    driver.save_screenshot(os.path.join(shots, 'cancelled.png'))
    before = set(os.listdir(downloads))
    # The next store, chosen on the same page.
    driver.find_element(By.ID, 'store-input').send_keys(small)
    driver.find_element(By.ID, 'to-zip').click()
    waitForRun(driver)
    checkFinishedPage(driver, expected[small][('txt', False)], 'done', problems,
                      'sample-messages.zip', 'the current folder')
    if set(os.listdir(downloads)) != before:
        problems.append('something was downloaded: %s' % (set(os.listdir(downloads)) - before))


def main():
    page, tools, out, axePath = sys.argv[1:5]
    only = sys.argv[5] if len(sys.argv) > 5 else ''

    with open(axePath) as f:
        axe = f.read()
    page = os.path.abspath(page)
    out = os.path.abspath(out)
    shutil.rmtree(out, ignore_errors=True)
    stores, downloads, shots = (os.path.join(out, d) for d in ('stores', 'downloads', 'screenshots'))
    for d in (stores, downloads, shots):
        os.makedirs(d)

    # By store, then by (result, recover): the command's files and lines,
    # and the state the page must end in.
    expected = {}
    states = {}
    for store, state, recovered in makeStores(tools, stores, only):
        expected[store] = {}
        states[store] = {}
        for recover, ends in ((False, state), (True, recovered)):
            if ends is None:
                continue
            for result, options in RESULTS:
                states[store][(result, recover)] = ends
                expected[store][(result, recover)] = runCommand(
                    os.path.join(tools, 'msgextract'), store, os.path.join(out, 'command'),
                    options + (RECOVER if recover else []))

    server = startServer(os.path.dirname(page))
    httpUrl = 'http://127.0.0.1:%d/%s' % (server.server_address[1], os.path.basename(page))
    origins = [('http', httpUrl), ('file', 'file://' + page)]
    driver = startBrowser(os.path.join(out, 'profile'), downloads)
    passed = failed = 0
    requests = []

    def case(label, run):
        nonlocal passed, failed
        problems = []
        started = time.time()
        run(problems)
        requests.extend(requestsMade(driver))
        if problems:
            failed += 1
            print('FAIL %s:\n  %s' % (label, '\n  '.join(problems)), flush=True)
        else:
            passed += 1
            print('ok   %s (%.1f s)' % (label, time.time() - started), flush=True)

    try:
        big, small = (os.path.join(stores, name) for name in ('messages-100000.store',
                                                               'sample.store'))
        if big in expected and small in expected:
            case('cancel mid-run, then another store', lambda problems: runCancelled(
                driver, httpUrl, big, small, expected, downloads, shots, axe, problems))
        def messages(store, recover):
            # An mbox holds every message the numbered files would.
            return len(expected[store][('txt', recover)]['files'])

        def labelOf(origin, store, way, result, recover):
            return '%s-%s %s%s%s' % (origin, os.path.basename(store)[:-len('.store')], way,
                                     result, ' deleted' if recover else '')

        for origin, url in origins:
            # Every result from the server, with the deleted messages and
            # without; the .txt zip from file:// too, which is the same page.
            for recover in (False, True) if origin == 'http' else (False,):
                for result, _ in RESULTS if origin == 'http' else RESULTS[:1]:
                    for store in expected:
                        if (result, recover) not in expected[store]:
                            continue
                        label = labelOf(origin, store, '', result, recover)
                        # axe on every end state, from the server.
                        case(label, lambda problems: runResult(
                            driver, url, store, result, recover,
                            expected[store][(result, recover)], messages(store, recover),
                            states[store][(result, recover)], downloads, shots,
                            label.replace(' ', '-'), axe if origin == 'http' else None,
                            problems))
        for store in expected:
            # The folder way for all but the largest store: the 40 MiB
            # body goes through the worker's gathering into Blobs. The mbox
            # reaches the folder under its own name only; the deleted
            # messages go into deleted/ or their own mbox beside it.
            if os.path.getsize(store) < 64 * 1024 * 1024:
                for result, recover in expected[store]:
                    label = labelOf('http', store, 'folder ', result, recover)
                    case(label, lambda problems: runFolder(
                        driver, httpUrl, store, result, recover,
                        expected[store][(result, recover)], states[store][(result, recover)],
                        problems))

        def noRequestLeft(problems):
            allowed = ('http://127.0.0.1:%d/' % server.server_address[1], 'file://', 'blob:', 'data:')
            elsewhere = [u for u in requests if not u.startswith(allowed)]
            if elsewhere:
                problems.append('requests beyond 127.0.0.1: %s' % elsewhere[:5])
            served = sorted(set(server.paths))
            if served != ['/' + os.path.basename(page)]:
                problems.append('the server was asked for %s' % served)
        case('no request left 127.0.0.1 (%d seen)' % len(requests), noRequestLeft)
    finally:
        driver.quit()
        server.shutdown()
    print('screenshots in ' + shots)
    print('%d passed, %d failed' % (passed, failed))
    return 1 if failed else 0


if __name__ == '__main__':
    sys.exit(main())
