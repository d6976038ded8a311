#!/usr/bin/python3
"""Times the page against the command on one store (bench/web.sh runs it).

    web_time.py [--against OTHER_PAGE] PAGE MSGEXTRACT BENCHTIME STORE WORK ROUNDS RESULT:TARGET...

RESULT is one of the page's results: txt (a zip of .txt files, the
command with no option), eml (a zip of .eml files, --eml) or mbox (one
.mbox, --mbox); TARGET is the most the page may take for it, as a multiple
of the command's time with the same option. Each round runs, for every
result in turn, the command (through benchtime, in a fresh directory under
WORK) and then the page opened from file:// in headless Chromium (the
store given through the file picker, to a finished zip or mbox). The
page's time runs from the click to the result ready to save, as the page
measures it; the browser's processor time is that of all its processes
over the same span. Prints every round, and for each result the medians,
the ratio beside its target and where the page's time goes. With
--against, another build of the page (the last landed one, say) runs in
each round too, before or after this one in turn, and its figures follow.
"""

import json
import os
import shutil
import statistics
import subprocess
import sys
import time

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By

# The command's option for each of the page's results.
OPTIONS = {'txt': [], 'eml': ['--eml'], 'mbox': ['--mbox']}


def descendants(pid):
    children = {}
    for entry in os.listdir('/proc'):
        if entry.isdigit():
            try:
                with open('/proc/%s/stat' % entry) as f:
                    fields = f.read().rsplit(')', 1)[1].split()
                children.setdefault(int(fields[1]), []).append(int(entry))
            except OSError:
                pass
    found, todo = [], [pid]
    while todo:
        for child in children.get(todo.pop(), []):
            found.append(child)
            todo.append(child)
    return found


def processorSeconds(pids):
    ticks = os.sysconf('SC_CLK_TCK')
    total = 0
    for pid in pids:
        try:
            with open('/proc/%d/stat' % pid) as f:
                fields = f.read().rsplit(')', 1)[1].split()
            total += int(fields[11]) + int(fields[12])  # utime, stime
        except OSError:
            pass
    return total / ticks


def breakdown(timings, total, result):
    """The page's time in its parts, in seconds: from the click to the
    worker's start of the run, the File's reading, the extraction's own
    work, the result (the calls that put the files into the zip or the
    mbox, and its end), and the page's own end (the counts, the link)."""
    reads = timings['reads'] / 1e3
    output = (timings['result'] + timings['zipEnd']) / 1e3
    extraction = timings['extraction'] / 1e3 - reads - timings['result'] / 1e3
    start = timings['start'] / 1e3
    return [('start', start), ('reading', reads), ('extraction', extraction),
            ('mbox' if result == 'mbox' else 'zip', output),
            ('end', total - start - reads - extraction - output)]


def runCommand(msgextract, benchtime, store, work, result):
    out = os.path.join(work, 'out')
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out)
    line = subprocess.run([benchtime, '-C', out, '-o', os.path.join(work, 'progress'),
                           msgextract] + OPTIONS[result] + [store], check=True,
                          capture_output=True, text=True).stdout.split()
    shutil.rmtree(out)
    return int(line[0]) / 1e9, int(line[3]) / 1e9


def runPage(driver, service, page, store, result):
    driver.get('file://' + page)
    driver.find_element(By.ID, 'store-input').send_keys(store)
    driver.find_element(By.CSS_SELECTOR, 'input[name="result"][value="%s"]' % result).click()
    pids = descendants(service.process.pid)
    before = processorSeconds(pids)
    driver.find_element(By.ID, 'to-zip').click()
    status = driver.find_element(By.ID, 'status')
    while status.get_attribute('data-state') == 'running':
        time.sleep(0.05)
    if status.get_attribute('data-state') != 'done':
        raise SystemExit('the page failed: ' + status.text)
    cpu = processorSeconds(pids) - before
    total = int(status.get_attribute('data-milliseconds')) / 1e3
    timings = json.loads(status.get_attribute('data-timings'))
    split = breakdown(timings, total, result)
    return total, cpu, split, timings


def main():
    args = sys.argv[1:]
    other = None
    if args[0] == '--against':
        other, args = args[1], args[2:]
    page, msgextract, benchtime, store, work, rounds = args[:6]
    cases = [case.split(':') for case in args[6:]]
    pages = [('page', page)] + ([('other', other)] if other else [])
    rounds = int(rounds)
    options = webdriver.ChromeOptions()
    options.binary_location = '/usr/bin/chromium'
    for flag in ['--headless=new', '--no-sandbox', '--disable-gpu', '--disable-quic',
                 '--no-first-run', '--disable-background-networking',
                 '--disable-component-update', '--disable-sync',
                 '--user-data-dir=' + os.path.join(work, 'profile')]:
        options.add_argument(flag)
    service = Service('/usr/bin/chromedriver')
    driver = webdriver.Chrome(service=service, options=options)
    figures = {(which, result): {'command': [], 'commandCpu': [], 'page': [], 'pageCpu': [],
                                 'splits': []}
               for result, _ in cases for which, _ in pages}
    try:
        for r in range(rounds):
            for result, _ in cases:
                wall, cpu = runCommand(msgextract, benchtime, store, work, result)
                for which, _ in pages:
                    figures[which, result]['command'].append(wall)
                    figures[which, result]['commandCpu'].append(cpu)
                for which, path in pages[::1 if r % 2 == 0 else -1]:
                    got = figures[which, result]
                    wall, cpu, split, timings = runPage(driver, service, path, store, result)
                    got['page'].append(wall)
                    got['pageCpu'].append(cpu)
                    got['splits'].append(split)
                    print('  round %d of %d, %s: command %.3f s (processor %.3f s), %s %.3f s '
                          '(browser processor %.3f s; %s; %d reads of the File, %.0f MiB)'
                          % (r + 1, rounds, result, got['command'][-1], got['commandCpu'][-1],
                             'page' if which == 'page' else 'other page', wall, cpu,
                             ', '.join('%s %.3f s' % part for part in split),
                             timings.get('readCalls', 0), timings.get('readBytes', 0) / 2**20),
                          flush=True)
    finally:
        driver.quit()
    median = statistics.median
    for result, target in cases:
        for which, path in pages:
            got = figures[which, result]
            ratio = median(got['page']) / median(got['command'])
            if which == 'other':
                print('  the other page (%s), in the same rounds:' % path)
            print('  %s: command %.3f s (processor %.3f s); page to a finished %s %.3f s '
                  '(browser processor %.3f s): %.2fx the command\'s time, target <= %sx: %s'
                  % (result, median(got['command']), median(got['commandCpu']),
                     'mbox' if result == 'mbox' else 'zip', median(got['page']),
                     median(got['pageCpu']), ratio, target,
                     'met' if ratio <= float(target) else 'NOT MET'))
            splits = got['splits']
            print('    the page\'s time, median of each part: ' +
                  ', '.join('%s %.3f s' % (name, median(split[i][1] for split in splits))
                            for i, (name, _) in enumerate(splits[0])))


if __name__ == '__main__':
    main()
