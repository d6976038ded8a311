// The page: takes the store from the drop zone or the file picker, runs the
// extraction in a worker, and shows what it does. The bundle puts the
// worker's whole source in front of this script as `workerSource`, so that
// the page is one file that works from disk as well as from a server.
'use strict';

const page = {
  dropZone: document.getElementById('drop-zone'),
  input: document.getElementById('store-input'),
  chosen: document.getElementById('store-chosen'),
  toZip: document.getElementById('to-zip'),
  toFolder: document.getElementById('to-folder'),
  folderNote: document.getElementById('folder-note'),
  bar: document.getElementById('progress-bar'),
  status: document.getElementById('status'),
  written: document.getElementById('written-count'),
  skipped: document.getElementById('skipped-count'),
  result: document.getElementById('result'),
  download: document.getElementById('download'),
  diagnostics: document.getElementById('diagnostics'),
  workerUrl: URL.createObjectURL(new Blob([workerSource], { type: 'text/javascript' })),
  store: null,
  running: false,
  zipUrl: null,
};

// inbox.store gives inbox-messages.zip; a name without an extension keeps
// all of itself.
function zipName(storeName) {
  const dot = storeName.lastIndexOf('.');
  const stem = dot > 0 ? storeName.slice(0, dot) : storeName;
  return stem + '-messages.zip';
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

function setButtons() {
  const ready = page.store !== null && !page.running;
  page.toZip.disabled = !ready;
  page.toFolder.disabled = !ready;
}

function clearResult() {
  if (page.zipUrl)
    URL.revokeObjectURL(page.zipUrl);
  page.zipUrl = null;
  page.result.hidden = true;
  page.bar.value = 0;
  page.bar.textContent = '0%';
  page.written.textContent = '0';
  page.skipped.textContent = '0';
  page.diagnostics.textContent = '';
}

function chooseStore(file) {
  if (!file || page.running)
    return;
  page.store = file;
  page.chosen.textContent = 'Chosen: ' + file.name + ' (' + formatBytes(file.size) + ')';
  clearResult();
  setStatus('ready', 'Ready: choose where the messages go.');
  setButtons();
}

function setStatus(state, text) {
  page.status.dataset.state = state;
  page.status.textContent = text;
}

function showCounts(handled, written) {
  page.written.textContent = written.toLocaleString('en');
  page.skipped.textContent = (handled - written).toLocaleString('en');
}

function showLines(lines) {
  if (lines.length > 0)
    page.diagnostics.append(document.createTextNode(lines.join('')));
}

function showPercent(percent) {
  page.bar.value = percent;
  page.bar.textContent = percent + '%';
}

// Writes one file into the folder; a file that cannot be written whole is
// removed and named among the problems, as the command does.
async function writeToFolder(folder, name, blob) {
  let writable = null;
  try {
    const handle = await folder.getFileHandle(name, { create: true });
    writable = await handle.createWritable();
    await writable.write(blob);
    await writable.close();
    return true;
  } catch (error) {
    if (writable)
      await writable.abort().catch(() => {});
    await folder.removeEntry(name).catch(() => {});
    showLines(['msgextract: ' + name + ': ' + (error.message || String(error)) + '\n']);
    return false;
  }
}

// Runs the extraction of the chosen store into a zip (folder null) or into
// the folder; resolves when everything is written.
function startRun(folder) {
  const store = page.store;
  page.running = true;
  setButtons();
  clearResult();
  setStatus('running', 'Extracting ' + store.name + '…');
  const started = performance.now();
  const worker = new Worker(page.workerUrl);
  let writes = Promise.resolve();
  let failedWrites = 0;

  return new Promise((resolve) => {
    function finish(state, text) {
      worker.terminate();
      page.running = false;
      page.status.dataset.milliseconds = String(Math.round(performance.now() - started));
      setStatus(state, text);
      setButtons();
      resolve();
    }

    worker.onmessage = (event) => {
      const message = event.data;
      if (message.kind === 'progress') {
        showPercent(message.percent);
        showCounts(message.handled, message.written);
        showLines(message.lines);
      } else if (message.kind === 'file') {
        writes = writes.then(() => writeToFolder(folder, message.name, message.blob))
          .then((written) => { if (!written) failedWrites += 1; });
      } else if (message.kind === 'done') {
        page.status.dataset.timings = JSON.stringify(message.timings);
        writes.then(() => {
          const written = message.written - failedWrites;
          showPercent(100);
          showCounts(message.handled, written);
          page.status.dataset.exitStatus = String(failedWrites > 0 ? 1 : message.status);
          const summary = written.toLocaleString('en') + ' of ' +
            message.handled.toLocaleString('en') + ' messages written';
          if (message.zipFailure) {
            page.status.dataset.exitStatus = '1';
            finish('failed', 'The zip could not be made (' + message.zipFailure +
                   '), so nothing was saved: the browser may be short of memory.');
          } else if (message.zip && written > 0) {
            const name = zipName(store.name);
            const zip = message.zip;
            page.zipUrl = URL.createObjectURL(zip);
            page.download.href = page.zipUrl;
            page.download.download = name;
            page.download.dataset.bytes = String(zip.size);
            page.download.textContent = 'Save ' + name + ' (' + formatBytes(zip.size) + ')';
            page.result.hidden = false;
            finish('done', 'Done: ' + summary + '. Save them with the button below.');
            page.download.focus();
          } else if (folder) {
            finish('done', 'Done: ' + summary + ' into the folder “' + folder.name + '”.');
          } else {
            finish('done', 'Done: ' + summary + '; there is nothing to save.');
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
    worker.postMessage({ store: store, target: folder ? 'folder' : 'zip' });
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
