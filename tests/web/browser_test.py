#!/usr/bin/python3
"""The page in a real browser, against the Linux command.

    browser_test.py PAGE TOOLS OUT

PAGE is msgextract.html, TOOLS the directory of the native build
(msgextract, mkstore, randomstore, genbench), OUT an empty directory for
the stores, the command's files, the downloads and the screenshots.

Headless Chromium, driven by chromedriver, opens the page from a server on
127.0.0.1 and from file://, gives it each store through the file picker and
takes the zip it offers. For every store the zip must hold exactly the
files the command writes, byte for byte; the lines under "Problems found"
must be the command's standard error; the counts must match its progress
steps and files, and the bar must be full. The folder way is run too, into
the browser's private file system, which takes the same calls as a folder
the user picks. No request may go anywhere but 127.0.0.1.
"""

import functools
import hashlib
import http.server
import json
import os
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


def makeStores(tools, stores):
    """The stores, by name: how each is made, and what it shows."""
    def tool(name, *args):
        subprocess.run([os.path.join(tools, name), *map(str, args)], check=True,
                       stdout=subprocess.DEVNULL)

    here = os.path.dirname(os.path.abspath(__file__))
    root = os.path.dirname(os.path.dirname(here))
    made = []

    def store(name, make):
        path = os.path.join(stores, name)
        make(path)
        made.append(path)

    # The sample: five messages, LF and CR LF line ends.
    store('sample.store', lambda p: shutil.copy(os.path.join(root, 'examples', 'sample.store'), p))
    # Damaged: data past the end (written with zeros), shared bodies, marked
    # and empty slots; a store cut short; a chain that loops.
    store('damaged.store', lambda p: tool('randomstore', 2, p))
    store('truncated.store', lambda p: tool('randomstore', 15, p))
    store('loop.store', lambda p: tool('randomstore', 8, p))
    # Every kind of line end, a CR LF split across two blocks, 0x00, 0x1A.
    store('line-ends.store', lambda p: tool('randomstore', 'line-ends', p))
    # Hostile: 3,000 chains that all join one shared chain of 30,000 empty
    # blocks; the run's budget refuses nearly all of them, one line each.
    store('hostile.store', lambda p: tool('genbench', 'shared', 3000, 30000, p))
    # Too short to hold an index: one line, nothing to save.
    store('tiny.store', lambda p: open(p, 'wb').write(b'not a store\n'))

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


def runCommand(msgextract, store, where):
    """The command run as a user would, in a fresh directory: `msgextract
    NAME` beside the store, so that its lines name the store as the page
    does. Returns files, standard error, steps and status."""
    os.makedirs(where)
    name = os.path.basename(store)
    os.symlink(store, os.path.join(where, name))
    done = subprocess.run([msgextract, name], cwd=where, capture_output=True)
    os.remove(os.path.join(where, name))
    files = {}
    for entry in os.listdir(where):
        with open(os.path.join(where, entry), 'rb') as f:
            files[entry] = f.read()
    shutil.rmtree(where)
    return {'files': files, 'stderr': done.stderr.decode('utf-8'),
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
    return int(''.join(c for c in driver.find_element(By.ID, element).text if c.isdigit()))


def waitForRun(driver):
    status = driver.find_element(By.ID, 'status')
    deadline = time.time() + RUN_SECONDS
    while status.get_attribute('data-state') == 'running' and time.time() < deadline:
        time.sleep(0.2)
    return status


def checkFinishedPage(driver, expected, problems):
    """What every finished run shows, zip or folder."""
    status = driver.find_element(By.ID, 'status')
    if status.get_attribute('data-state') != 'done':
        problems.append('run did not finish: ' + status.text)
        return
    bar = driver.find_element(By.ID, 'progress-bar')
    if bar.get_property('value') != bar.get_property('max') or bar.get_property('max') != 100:
        problems.append('bar at %s of %s' % (bar.get_property('value'), bar.get_property('max')))
    shown = driver.find_element(By.ID, 'diagnostics').get_property('textContent')
    if shown != expected['stderr']:
        problems.append('problems shown differ from standard error:\n  page: %r\n  command: %r'
                        % (shown[:300], expected['stderr'][:300]))
    written = pageNumber(driver, 'written-count')
    skipped = pageNumber(driver, 'skipped-count')
    if written != len(expected['files']) or written + skipped != expected['steps']:
        problems.append('counts %d written, %d skipped; the command wrote %d files in %d steps'
                        % (written, skipped, len(expected['files']), expected['steps']))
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


def runZip(driver, url, store, expected, downloads, shots, label, problems):
    driver.get(url)
    driver.find_element(By.ID, 'store-input').send_keys(store)
    driver.find_element(By.ID, 'to-zip').click()
    waitForRun(driver)
    checkFinishedPage(driver, expected, problems)
    driver.save_screenshot(os.path.join(shots, label + '.png'))
    link = driver.find_element(By.ID, 'download')
    offered = driver.find_element(By.ID, 'result').is_displayed()
    if not expected['files']:
        if offered:
            problems.append('a zip is offered though the command wrote no file')
        return
    if not offered:
        problems.append('no zip offered')
        return
    name = os.path.basename(store)
    wanted = name[:name.rindex('.')] + '-messages.zip'
    if link.get_attribute('download') != wanted:
        problems.append('zip named %r, not %r' % (link.get_attribute('download'), wanted))
        return
    path = os.path.join(downloads, wanted)
    if os.path.exists(path):
        os.remove(path)
    link.click()
    if not waitForDownload(path, int(link.get_attribute('data-bytes'))):
        problems.append('the zip was not saved')
        return
    try:
        compareFiles(readZip(path), expected['files'], problems)
    except zipfile.BadZipFile as error:
        problems.append('bad zip: %s' % error)
    os.remove(path)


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
  const files = {};
  for await (const [name, handle] of folder.entries()) {
    const digest = await crypto.subtle.digest('SHA-256', await (await handle.getFile()).arrayBuffer());
    files[name] = Array.from(new Uint8Array(digest), (b) => b.toString(16).padStart(2, '0')).join('');
  }
  done(files);
})().catch((error) => done({ error: String(error) }));
'''


def runFolder(driver, url, store, expected, problems):
    driver.get(url)
    driver.find_element(By.ID, 'store-input').send_keys(store)
    driver.set_script_timeout(RUN_SECONDS)
    files = driver.execute_async_script(FOLDER_RUN)
    if 'error' in files:
        problems.append('folder run failed: ' + files['error'])
        return
    checkFinishedPage(driver, expected, problems)
    # The files are compared by their SHA-256, worked out in the browser.
    compareFiles(files, {name: hashlib.sha256(data).hexdigest()
                         for name, data in expected['files'].items()}, problems)


def main():
    page, tools, out = sys.argv[1:4]
    page = os.path.abspath(page)
    out = os.path.abspath(out)
    shutil.rmtree(out, ignore_errors=True)
    stores, downloads, shots = (os.path.join(out, d) for d in ('stores', 'downloads', 'screenshots'))
    for d in (stores, downloads, shots):
        os.makedirs(d)

    expected = {}
    for store in makeStores(tools, stores):
        expected[store] = runCommand(os.path.join(tools, 'msgextract'), store,
                                     os.path.join(out, 'command'))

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
        for origin, url in origins:
            for store in expected:
                label = origin + '-' + os.path.basename(store)[:-len('.store')]
                case(label + ' zip', lambda problems: runZip(
                    driver, url, store, expected[store], downloads, shots, label, problems))
        for store in expected:
            # The folder way for all but the largest store: the 40 MiB
            # body goes through the worker's gathering into Blobs.
            if os.path.getsize(store) < 64 * 1024 * 1024:
                label = 'http-' + os.path.basename(store)[:-len('.store')] + ' folder'
                case(label, lambda problems: runFolder(
                    driver, httpUrl, store, expected[store], problems))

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
