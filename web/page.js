// The page: takes the store from the drop zone or the file picker, runs the
// extraction in a worker, and shows what it does. The bundle puts the
// worker's whole source in front of this script as `workerSource`, and the
// extraction's WebAssembly as `wasmBase64`, so that the page is one file
// that works from disk as well as from a server.
'use strict';

// The results the page can make, in the order the worker's extractStore
// numbers them. A choice is shown above the buttons; each zip says what it
// is called, and the mbox is one file named by the extraction itself (two
// with the deleted messages: STEM.mbox and STEM.deleted.mbox, each offered
// as it is).
const kResults = [
  { id: 'txt', label: 'Numbered .txt files, as the command writes them (a .zip)',
    zipName: (stem) => stem + '-messages.zip', button: 'Extract to a .zip file' },
  { id: 'eml', label: 'Numbered .eml files, which a mail program opens one by one (a .zip)',
    zipName: (stem) => stem + '-eml.zip', button: 'Extract to a .zip file' },
  { id: 'mbox', label: 'One .mbox file, which every mail program imports (quickest for a large store)',
    zipName: null, button: 'Extract to a .mbox file' },
];

// What became of the store's messages beside those written, in the order
// the page lists them (the summary line, formed by the extraction, says
// the same in words).
const kReasons = [
  { count: 'recovered', element: 'count-recovered' },
  { count: 'repeats', element: 'count-repeats' },
  { count: 'empty', element: 'count-empty' },
  { count: 'deleted', element: 'count-deleted' },
  { count: 'damaged', element: 'count-damaged' },
  { count: 'notWritten', element: 'count-not-written' },
  { count: 'notReached', element: 'count-not-reached' },
];

const page = {
  dropZone: document.getElementById('drop-zone'),
  input: document.getElementById('store-input'),
  chosen: document.getElementById('store-chosen'),
  kinds: document.getElementById('kinds'),
  recover: document.getElementById('recover-deleted'),
  toZip: document.getElementById('to-zip'),
  toFolder: document.getElementById('to-folder'),
  cancel: document.getElementById('cancel'),
  folderNote: document.getElementById('folder-note'),
  bar: document.getElementById('progress-bar'),
  runningCount: document.getElementById('running-count'),
  status: document.getElementById('status'),
  counts: document.getElementById('counts'),
  written: document.getElementById('count-written'),
  result: document.getElementById('result'),
  download: document.getElementById('download'),
  // The links of a result, in order: the zip or the mbox, then the deleted
  // messages' mbox when there is one.
  downloads: [document.getElementById('download'), document.getElementById('download-deleted')],
  diagnostics: document.getElementById('diagnostics'),
  workerUrl: URL.createObjectURL(new Blob([workerSource], { type: 'text/javascript' })),
  // The extraction compiled once, for every worker the page starts.
  wasm: WebAssembly.compile(Uint8Array.from(atob(wasmBase64), (c) => c.charCodeAt(0))),
  spare: null,    // a worker started and prepared ahead of the next run
  store: null,
  run: null,      // the run going on: its worker and how to end it
  resultUrls: [],  // the Blob URLs of what is offered
};

const number = (count) => count.toLocaleString('en');

function storeStem(storeName) {
  const dot = storeName.lastIndexOf('.');
  return dot > 0 ? storeName.slice(0, dot) : storeName;
}

function chosenResult() {
  const checked = page.kinds.querySelector('input:checked');
  return kResults.find((result) => result.id === (checked ? checked.value : 'txt'));
}

function formatBytes(count) {
  if (count < 1024)
    return count + ' bytes';
  const units = ['KB', 'MB', 'GB', 'TB'];
  let value = count;
  let unit = -1;
  do {
    value /= 1024;
    unit += 1;
  } while (value >= 1024 && unit < units.length - 1);
  return value.toFixed(value < 10 ? 1 : 0) + ' ' + units[unit];
}

// A worker with the extraction's module standing, so that a run starts at
// once; a worker serves one run, and the next is prepared after it.
// The listeners are set at once, beside the run's own (onmessage), which
// may come before the WebAssembly is compiled.
function prepareWorker() {
  const worker = new Worker(page.workerUrl);
  const ready = new Promise((resolve, reject) => {
    worker.addEventListener('message', (event) => {
      if (event.data.kind === 'ready')
        resolve();
      else if (event.data.kind === 'failed')
        reject(new Error(event.data.reason));
    });
    worker.addEventListener('error', (event) => {
      event.preventDefault();
      reject(new Error(event.message || 'the worker failed'));
    });
    page.wasm.then((wasm) => worker.postMessage({ kind: 'prepare', wasm: wasm }), reject);
  });
  ready.catch(() => {});  // the run that takes this worker says why
  return { worker: worker, ready: ready };
}

function takeWorker() {
  const taken = page.spare || prepareWorker();
  page.spare = null;
  return taken;
}

function setButtons() {
  const ready = page.store !== null && page.run === null;
  page.toZip.disabled = !ready;
  page.toFolder.disabled = !ready;
  page.cancel.hidden = page.run === null;
  for (const input of page.kinds.querySelectorAll('input'))
    input.disabled = page.run !== null;
  page.recover.disabled = page.run !== null;
}

function showCounts(counts) {
  page.written.textContent = number(counts.written);
  for (const reason of kReasons)
    document.getElementById(reason.element).textContent = number(counts[reason.count]);
}

const kNoCounts = { entries: 0, written: 0, repeats: 0, empty: 0, deleted: 0, damaged: 0,
                    notWritten: 0, notReached: 0, recovered: 0 };

function clearResult() {
  for (const url of page.resultUrls)
    URL.revokeObjectURL(url);
  page.resultUrls = [];
  page.result.hidden = true;
  page.downloads.forEach((link, at) => {
    link.removeAttribute('download');
    link.href = '#';
    link.hidden = at > 0;
  });
  showPercent(0);
  showCounts(kNoCounts);
  page.runningCount.textContent = 'No store read yet.';
  page.counts.hidden = false;
  page.diagnostics.textContent = '';
}

function setStatus(state, text) {
  page.status.dataset.state = state;
  page.status.textContent = text;
}

function chooseStore(file) {
  if (!file || page.run)
    return;
  page.store = file;
  page.chosen.textContent = 'Chosen: ' + file.name + ' (' + formatBytes(file.size) + ')';
  clearResult();
  setStatus('ready', 'Ready: choose where the messages go.');
  setButtons();
}

function showLines(lines) {
  if (lines.length > 0)
    page.diagnostics.append(document.createTextNode(lines.join('')));
}

function showPercent(percent) {
  page.bar.value = percent;
  page.bar.textContent = percent + '%';
}

function showRunning(handled, entries) {
  page.runningCount.textContent = number(handled) + ' of ' + number(entries) + ' messages gone through';
}

// The exit statuses of the command, which the run returns.
const kStatusNothing = 2;  // nothing could be read: no store, or not one

// What the end of a run shows: one of 'done' (files to save, or written
// into the folder), 'nothing' (a store, but no message came out of it) or
// 'failed' (no store could be read, or the result could not be made). The
// run's summary is the command's own line.
function endOf(message, counts, folder) {
  if (message.status === kStatusNothing)
    return { state: 'failed', text: 'This file does not look like a message store: nothing ' +
             'could be taken out of it (see “Problems found”).' };
  if (message.zipFailure)
    return { state: 'failed', text: 'The result could not be made (' + message.zipFailure +
             '), so nothing was saved: the browser may be short of memory.' };
  // The mbox takes its name only once all of it is written; a run that
  // stopped on it offers nothing.
  if (!folder && !message.zip && !message.files)
    return { state: 'failed', text: 'The result could not be made: ' + message.summary +
             ' (see “Problems found”). Nothing was saved.' };
  if (counts.entries === 0)
    return { state: 'nothing', text: 'Nothing found: the store holds no messages (' +
             message.summary + ').' };
  if (!message.anyMessage)
    return { state: 'nothing', text: 'Nothing to save: ' + message.summary + '.' };
  if (folder)
    return { state: 'done', text: 'Done: ' + message.summary + '.' };
  return { state: 'done', text: 'Done: ' + message.summary + '. Save ' +
           (!message.files ? 'them with the button' : offeredFiles(message).length > 1
             ? 'the mboxes with the buttons' : 'the mbox with the button') + ' below.' };
}

// The mboxes offered: each with a message in it (an empty one is not worth
// saving, as a store with nothing to save offers nothing).
function offeredFiles(message) {
  return message.files.filter((file) => file.blob.size > 0);
}

// Writes one file into the folder; a file that cannot be written whole is
// removed and named among the problems, as the command does. A name with a
// folder in it (deleted/3.txt) goes into that folder, made with its first
// file.
async function writeToFolder(folder, name, blob) {
  let writable = null;
  const parts = name.split('/');
  const leaf = parts.pop();
  let within = folder;
  try {
    for (const part of parts)
      within = await within.getDirectoryHandle(part, { create: true });
    const handle = await within.getFileHandle(leaf, { create: true });
    writable = await handle.createWritable();
    await writable.write(blob);
    await writable.close();
    return true;
  } catch (error) {
    if (writable)
      await writable.abort().catch(() => {});
    await within.removeEntry(leaf).catch(() => {});
    showLines(['msgextract: ' + name + ': ' + (error.message || String(error)) + '\n']);
    return false;
  }
}

// Runs the extraction of the chosen store into a zip (folder null) or into
// the folder; resolves when the run has ended, however it ended.
function startRun(folder) {
  const store = page.store;
  const resultKind = chosenResult();
  const deleted = page.recover.checked;
  const clicked = performance.now();
  const { worker, ready } = takeWorker();
  clearResult();
  setStatus('running', 'Extracting ' + store.name + '…');
  page.runningCount.textContent = 'Reading the store’s index…';
  let writes = Promise.resolve();
  // Files that the folder refused: of the store's messages, and of its
  // deleted ones.
  let failedWrites = 0;
  let failedDeleted = 0;
  let handled = 0;
  let entries = 0;

  return new Promise((resolve) => {
    const run = { worker: worker };
    page.run = run;
    setButtons();
    page.cancel.focus();

    function finish(state, text, focus) {
      if (page.run !== run)
        return;
      worker.terminate();
      page.run = null;
      page.status.dataset.milliseconds = String(Math.round(performance.now() - clicked));
      setStatus(state, text);
      setButtons();
      (focus || page.status).focus();
      // The next run's worker, made while this page is idle.
      page.spare = prepareWorker();
      resolve();
    }

    run.cancel = () => {
      showPercent(0);
      finish('cancelled', 'Cancelled after ' + number(handled) + ' of ' + number(entries) +
             ' messages: ' + (folder ? 'the files written so far stay in the folder.'
                                     : 'nothing was saved.') +
             ' Choose a store and extract again when you like.');
    };

    worker.onmessage = (event) => {
      const message = event.data;
      if (message.kind === 'progress') {
        handled = message.handled;
        entries = message.counts.entries;
        showPercent(message.percent);
        showRunning(handled, entries);
        showCounts(message.counts);
        showLines(message.lines);
      } else if (message.kind === 'file') {
        writes = writes.then(() => writeToFolder(folder, message.name, message.blob))
          .then((written) => {
            if (!written && message.deleted)
              failedDeleted += 1;
            else if (!written)
              failedWrites += 1;
          });
      } else if (message.kind === 'done') {
        writes.then(() => {
          const counts = Object.assign({}, message.counts);
          // A file that the folder refused is not written after all.
          counts.written -= Math.min(failedWrites, counts.written);
          counts.recovered -= Math.min(failedDeleted, counts.recovered);
          counts.notWritten += failedWrites + failedDeleted;
          const status = failedWrites + failedDeleted > 0 || message.zipFailure ? 1
                                                                                : message.status;
          page.status.dataset.exitStatus = String(status);
          page.status.dataset.timings = JSON.stringify(Object.assign(
            { start: message.timings.startedAt - (performance.timeOrigin + clicked) }, message.timings));
          page.status.dataset.counts = JSON.stringify(counts);
          showCounts(counts);
          showRunning(message.handled, counts.entries);
          const end = endOf(message, counts, folder);
          // A full bar says that every message was gone through.
          showPercent(end.state !== 'failed' && counts.entries > 0 &&
                      counts.notReached === 0 ? 100 : 0);
          if (message.status === kStatusNothing) {
            page.counts.hidden = true;
            page.runningCount.textContent = 'No message was found in ' + store.name + '.';
          } else if (counts.entries === 0) {
            page.runningCount.textContent = 'The store’s index names no message.';
          }
          if (end.state === 'done' && !folder) {
            // A zip of numbered files, or the mboxes as they are.
            const offered = message.files ? offeredFiles(message)
              : [{ name: resultKind.zipName(storeStem(store.name)), blob: message.zip }];
            offered.forEach((file, at) => {
              const link = page.downloads[at];
              const url = URL.createObjectURL(file.blob);
              page.resultUrls.push(url);
              link.href = url;
              link.download = file.name;
              link.dataset.bytes = String(file.blob.size);
              link.textContent = 'Save ' + file.name + ' (' + formatBytes(file.blob.size) + ')';
              link.hidden = false;
            });
            page.result.hidden = false;
            finish(end.state, end.text, page.download);
          } else {
            finish(end.state, end.text);
          }
        });
      } else if (message.kind === 'failed') {
        finish('failed', 'The extraction stopped: ' + message.reason);
      }
    };
    worker.onerror = (event) => {
      event.preventDefault();
      finish('failed', 'The extraction stopped: ' + (event.message || 'the worker failed'));
    };
    ready.then(() => {
      if (page.run === run)
        worker.postMessage({ kind: 'run', store: store, target: folder ? 'folder' : 'zip',
                             result: resultKind.id, deleted: deleted,
                             resultName: folder ? folder.name
                                         : resultKind.zipName ? resultKind.zipName(storeStem(store.name))
                                                              : '' });
    }, (error) => finish('failed', 'The extraction could not start: ' + error.message));
  });
}

page.input.addEventListener('change', () => chooseStore(page.input.files[0]));

// A file dropped anywhere else must not make the browser leave the page.
for (const kind of ['dragover', 'drop'])
  window.addEventListener(kind, (event) => event.preventDefault());
page.dropZone.addEventListener('dragover', (event) => {
  event.preventDefault();
  page.dropZone.classList.add('over');
});
page.dropZone.addEventListener('dragleave', () => page.dropZone.classList.remove('over'));
page.dropZone.addEventListener('drop', (event) => {
  event.preventDefault();
  page.dropZone.classList.remove('over');
  chooseStore(event.dataTransfer.files[0]);
});

page.toZip.addEventListener('click', () => startRun(null));
// The worker is ended at once: what it had made goes with it.
page.cancel.addEventListener('click', () => { if (page.run) page.run.cancel(); });

// A choice of result only where there is more than one.
if (kResults.length > 1) {
  kResults.forEach((result, at) => {
    const label = document.createElement('label');
    const input = document.createElement('input');
    input.type = 'radio';
    input.name = 'result';
    input.value = result.id;
    input.checked = at === 0;
    label.append(input, ' ' + result.label);
    page.kinds.append(label);
  });
  // The button says what it makes.
  page.kinds.addEventListener('change', () => { page.toZip.textContent = chosenResult().button; });
  page.kinds.hidden = false;
}

// Only where the browser lets a page write into a folder the user picks.
if ('showDirectoryPicker' in window) {
  page.toFolder.hidden = false;
  page.folderNote.hidden = false;
  page.toFolder.addEventListener('click', async () => {
    let folder;
    try {
      folder = await window.showDirectoryPicker({ id: 'msgextract', mode: 'readwrite' });
    } catch (error) {
      return;  // the user changed their mind
    }
    startRun(folder);
  });
}

page.spare = prepareWorker();
