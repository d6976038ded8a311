#!/usr/bin/python3
"""Times the page against the command on one store (bench/web.sh runs it).

    web_time.py PAGE MSGEXTRACT BENCHTIME STORE WORK ROUNDS TARGET

Each round runs the command (through benchtime, in a fresh directory under
WORK) and the page opened from file:// in headless Chromium (the store
given through the file picker, to a finished zip), in turn. The page's time
runs from the click to the zip ready to save, as the page measures it; the
browser's processor time is that of all its processes over the same span.
Prints every round, the medians, and the ratio beside TARGET, the most
the page may take as a multiple of the command's time.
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


def breakdown(timings, total):
    """The page's time in its parts, in seconds: from the click to the
    worker's start of the run, the File's reading, the extraction's own
    work, the zip (the calls that put files in it and its end), and the
    page's own end (the counts, the link)."""
    reads = timings['reads'] / 1e3
    zipping = (timings['result'] + timings['zipEnd']) / 1e3
    extraction = timings['extraction'] / 1e3 - reads - timings['result'] / 1e3
    start = timings['start'] / 1e3
    return [('start', start), ('reading', reads), ('extraction', extraction), ('zip', zipping),
            ('end', total - start - reads - extraction - zipping)]


def main():
    page, msgextract, benchtime, store, work, rounds, target = sys.argv[1:8]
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
    command, commandCpu, browser, browserCpu, splits = [], [], [], [], []
    try:
        for r in range(rounds):
            out = os.path.join(work, 'out')
            shutil.rmtree(out, ignore_errors=True)
            os.makedirs(out)
            line = subprocess.run([benchtime, '-C', out, '-o', os.path.join(work, 'progress'),
                                   msgextract, store], check=True, capture_output=True,
                                  text=True).stdout.split()
            shutil.rmtree(out)
            command.append(int(line[0]) / 1e9)
            commandCpu.append(int(line[3]) / 1e9)

            driver.get('file://' + page)
            driver.find_element(By.ID, 'store-input').send_keys(store)
            pids = descendants(service.process.pid)
            before = processorSeconds(pids)
            driver.find_element(By.ID, 'to-zip').click()
            status = driver.find_element(By.ID, 'status')
            while status.get_attribute('data-state') == 'running':
                time.sleep(0.05)
            if status.get_attribute('data-state') != 'done':
                raise SystemExit('the page failed: ' + status.text)
            browserCpu.append(processorSeconds(pids) - before)
            browser.append(int(status.get_attribute('data-milliseconds')) / 1e3)
            splits.append(breakdown(json.loads(status.get_attribute('data-timings')),
                                    browser[-1]))
            print('  round %d of %d: command %.3f s (processor %.3f s), page %.3f s '
                  '(browser processor %.3f s; %s)'
                  % (r + 1, rounds, command[-1], commandCpu[-1], browser[-1], browserCpu[-1],
                     ', '.join('%s %.3f s' % part for part in splits[-1])), flush=True)
    finally:
        driver.quit()
    median = statistics.median
    print('median: command %.3f s (processor %.3f s); page to a finished zip %.3f s '
          '(browser processor %.3f s): %.2fx the command\'s time (target <= %sx)'
          % (median(command), median(commandCpu), median(browser), median(browserCpu),
             median(browser) / median(command), target))
    print('the page\'s time, median of each part: ' +
          ', '.join('%s %.3f s' % (name, median(split[i][1] for split in splits))
                    for i, (name, _) in enumerate(splits[0])))


if __name__ == '__main__':
    main()
