// The page's worker: runs the extraction on the chosen store, away from the
// page so that it never freezes, and sends the page what a terminal would
// show (the progress, the error lines), the counts of what became of each
// message, and the files: in one zip, as one mbox (two, with the deleted
// messages' own), or one by one for a folder.
//
// Each file comes with the number the extraction gave it (platform/
// browser.cpp): numbered files come one at a time, but the two mboxes of a
// run that recovers deleted messages are open together, each taking its
// messages as the store's order brings them.
// The bundle puts the zip writer (web/zip.js) and the extraction's module
// script (createMsgextract) in front of this script; the WebAssembly itself
// comes from the page, compiled.
'use strict';

// How often at most the page hears of progress between two percent steps.
const kReportMilliseconds = 100;
// How many messages go by between two looks at the clock.
const kStepsPerLook = 64;

// The zip (web/zip.js), with the CRC-32 the extraction computed beside each
// file's text. A file is dropped only when the archive cannot hold it; then
// no zip is offered at all, so that nothing cut short reaches the user.
// The zip's entries are written one after another: only numbered files go
// into it, and those come one at a time.
function newZipResult(pageBytes) {
  let failure = null;
  let writing = null;  // the number of the file being written
  const zip = newZipWriter(new Date(), pageBytes);

  function fail(error) {
    failure = failure || error;
    return 1;
  }

  return {
    beginFile(file, name) {
      if (failure)
        return 1;
      if (writing !== null)
        return fail(new Error('two files at once cannot go into the zip'));
      try {
        zip.begin(name);
        writing = file;
        return 0;
      } catch (error) {
        return fail(error);
      }
    },
    appendFile(file, bytes) {
      if (failure)
        return 1;
      try {
        zip.append(bytes);
        return 0;
      } catch (error) {
        return fail(error);
      }
    },
    endFile(file, keep, crc, deleted, time) {
      writing = null;
      if (!keep)
        return fail(new Error('a file of the zip could not be written whole'));
      if (failure)
        return 1;
      try {
        return zip.end(crc, time) ? 0 : fail(new Error('a file of 4 GiB or more'));
      } catch (error) {
        return fail(error);
      }
    },
    finish() {
      if (failure)
        return { failure: String(failure.message || failure) };
      try {
        return { zip: zip.finish() };
      } catch (error) {
        return { failure: String(error.message || error) };
      }
    },
  };
}

// The bytes of a file, copied out of the extraction's memory (which the
// next piece reuses) into a page that is moved into a Blob each time it is
// full, and at the file's end: a long file is held by the browser (on disk
// if it likes) rather than by the worker. The page is allocated once and
// reused from one file to the next, as the zip's is (web/zip.js).
function newBlobGatherer(pageBytes) {
  const page = new Uint8Array(pageBytes);
  let used = 0;
  let blobs = [];

  function flush() {
    if (used > 0)
      blobs.push(new Blob([page.subarray(0, used)]));
    used = 0;
  }

  return {
    append(bytes) {
      for (let at = 0; at < bytes.length;) {
        if (used === page.length)
          flush();
        const count = Math.min(bytes.length - at, page.length - used);
        page.set(count === bytes.length ? bytes : bytes.subarray(at, at + count), used);
        used += count;
        at += count;
      }
    },
    // The file gathered so far, as one Blob; the next begins empty.
    take() {
      flush();
      const blob = new Blob(blobs);
      blobs = [];
      return blob;
    },
    // Drops the file gathered so far.
    drop() {
      used = 0;
      blobs = [];
    },
  };
}

// The files being gathered, by their numbers, each into a gatherer of its
// own; a gatherer whose file has ended serves the next file, so that its
// page is allocated once.
function newOpenFiles(pageBytes) {
  const open = new Map();
  const spare = [];
  return {
    begin(file, name) {
      const gathered = spare.pop() || newBlobGatherer(pageBytes);
      gathered.drop();
      open.set(file, { name: name, gathered: gathered });
    },
    append(file, bytes) {
      open.get(file).gathered.append(bytes);
    },
    // The file's name and its bytes as one Blob (null when it is dropped).
    end(file, keep) {
      const ending = open.get(file);
      open.delete(file);
      spare.push(ending.gathered);
      if (!keep) {
        ending.gathered.drop();
        return { name: ending.name, blob: null };
      }
      return { name: ending.name, blob: ending.gathered.take() };
    },
  };
}

// The mbox: one file for the whole store, offered as it is, with no zip to
// build; with the deleted messages, their mbox beside it. Each is written
// under a temporary name and takes its own when the run has written all of
// it; an mbox cut short is never offered.
function newMboxResult(pageBytes) {
  const files = newOpenFiles(pageBytes);
  const ended = [];
  let failure = null;

  function fail(error) {
    failure = failure || error;
    return 1;
  }

  return {
    beginFile(file, name) {
      try {
        files.begin(file, name);
        return 0;
      } catch (error) {
        return fail(error);
      }
    },
    appendFile(file, bytes) {
      try {
        files.append(file, bytes);
        return 0;
      } catch (error) {
        return fail(error);
      }
    },
    endFile(file, keep) {
      try {
        const done = files.end(file, keep);
        if (done.blob)
          ended.push(done);
        return 0;
      } catch (error) {
        return fail(error);
      }
    },
    renameFile(from, to) {
      const file = ended.find((e) => e.name === from);
      if (!file)
        return 1;
      file.name = to;
      return 0;
    },
    finish() {
      if (failure)
        return { failure: String(failure.message || failure) };
      return { files: ended };
    },
  };
}

// A folder: the page writes each file once it has ended well, as the
// File System Access API is asynchronous and a run is not. The files ended
// are held until the next begins or the run ends, so that a file written
// under a temporary name (an mbox) reaches the folder under its own name
// only. `deleted` says which files hold deleted messages, so that the page
// knows which count a file that the folder refuses comes off.
function newFolderResult(pageBytes) {
  const files = newOpenFiles(pageBytes);
  let held = [];

  function post() {
    for (const file of held)
      postMessage({ kind: 'file', name: file.name, blob: file.blob, deleted: file.deleted });
    held = [];
  }

  return {
    beginFile(file, name) {
      try {
        post();
        files.begin(file, name);
        return 0;
      } catch (error) {
        return 1;
      }
    },
    appendFile(file, bytes) {
      try {
        files.append(file, bytes);
        return 0;
      } catch (error) {
        return 1;
      }
    },
    endFile(file, keep, crc, deleted) {
      try {
        const done = files.end(file, keep);
        if (done.blob)
          held.push({ name: done.name, blob: done.blob, deleted: deleted });
        return 0;
      } catch (error) {
        return 1;
      }
    },
    renameFile(from, to) {
      const file = held.find((h) => h.name === from);
      if (!file)
        return 1;
      file.name = to;
      return 0;
    },
    finish() {
      post();
      return {};
    },
  };
}

// The counts of what became of the store's messages, in the order that
// main.cpp's countOf numbers them.
const kCountNames = ['entries', 'written', 'repeats', 'empty', 'deleted', 'damaged',
                     'notWritten', 'notReached', 'recovered'];

function readCounts(module, counts) {
  const read = {};
  kCountNames.forEach((name, field) => { read[name] = module._countOf(counts, field); });
  return read;
}

// The command's summary of the run, without the command's name and the
// line feed: the same words and counts, with the page's result where the
// command names its folder.
function summaryOf(module, counts, storeName, resultName) {
  const room = 4096;
  const strings = [storeName, resultName].map((text) => {
    const bytes = 4 * text.length + 1;
    const at = module._malloc(bytes);
    module.stringToUTF8(text, at, bytes);
    return at;
  });
  const line = module._malloc(room);
  const length = module._formatCounts(line, room, strings[0], strings[1], counts);
  const text = module.UTF8ToString(line, length);
  [line, ...strings].forEach((at) => module._free(at));
  return text.replace(/^msgextract: /, '').replace(/\n$/, '');
}

// Whether the run may wait for the File's reads: where the browser can
// suspend WebAssembly on a promise, the read is made such an import and the
// run's export gives a promise (platform/browser.js reads the File as
// streams then); elsewhere the File is read without waiting.
const kWaitingReads = typeof WebAssembly.Suspending === 'function' &&
                      typeof WebAssembly.promising === 'function';

// The extraction's module, made from the WebAssembly the page compiled once
// and handed to every worker, so that no worker decodes or compiles it again.
function makeModule(wasm, hooks) {
  return createMsgextract(Object.assign({
    instantiateWasm(imports, receive) {
      if (kWaitingReads)
        imports.env.browserReadStore = new WebAssembly.Suspending(imports.env.browserReadStore);
      WebAssembly.instantiate(wasm, imports).then((instance) => {
        if (!kWaitingReads)
          return receive(instance, wasm);
        const exports = Object.assign({}, instance.exports);
        exports.extractStore = WebAssembly.promising(instance.exports.extractStore);
        return receive({ exports: exports }, wasm);
      });
      return {};
    },
  }, hooks));
}

// The results by the page's names (web/page.js, kResults), in the order
// that main.cpp's extractStore numbers them.
const kResultIds = ['txt', 'eml', 'mbox'];

// Runs the extraction of `store` into the result, with the messages marked
// deleted when `deleted` is set; resultName is what the page calls that
// result (its zip, or its folder), for the summary.
async function runStore(module, store, target, resultId, deleted, resultName) {
  const pageBytes = pageBytesFor(store.size);
  const result = target === 'folder' ? newFolderResult(pageBytes)
                 : resultId === 'mbox' ? newMboxResult(pageBytes) : newZipResult(pageBytes);
  const decoder = new TextDecoder();
  const counts = module._newCounts();
  let handled = 0;
  let percent = 0;
  let lines = [];
  let lastReport = 0;
  // The open files by their numbers: name, bytes so far, and whether it
  // holds deleted messages.
  const open = new Map();
  // The store's mbox is begun before any message, so it is the first file
  // of an mbox run; a later one is the deleted messages' mbox.
  let firstName = null;
  let mboxName = null;  // the store's mbox's own name, once it has it
  // What reached the result: files kept whole, and of those the ones with
  // something in them (an mbox is empty when no message went into it).
  let filesKept = 0;
  let filesWithBytes = 0;

  function report(force) {
    const now = performance.now();
    if (!force && now - lastReport < kReportMilliseconds)
      return;
    lastReport = now;
    postMessage({ kind: 'progress', percent: percent, handled: handled,
                  counts: readCounts(module, counts), lines: lines });
    lines = [];
  }

  // Where the time goes, for the benchmark (bench/web.sh): the calls that
  // put files into the result are timed together.
  let resultMilliseconds = 0;
  function timed(call) {
    const started = performance.now();
    const outcome = call();
    resultMilliseconds += performance.now() - started;
    return outcome;
  }

  // What the platform's calls reach (platform/browser.js). Each file call
  // returns 0, or 1 when the file could not be written.
  module['store'] = store;
  if (kWaitingReads)
    module['streamReads'] = true;
  else
    module['reader'] = new FileReaderSync();
  module['page'] = {
    wantsCrc: target !== 'folder' && resultId !== 'mbox',
    // A step comes for every message: the clock is looked at every
    // kStepsPerLook steps only, which is often enough for the page.
    step(stepPercent) {
      handled += 1;
      if (stepPercent !== percent) {
        percent = stepPercent;
        report(true);
      } else if (handled % kStepsPerLook === 0) {
        report(false);
      }
    },
    error(bytes) {
      lines.push(decoder.decode(bytes));
      report(false);
    },
    beginFile(file, name) {
      if (firstName === null)
        firstName = name;
      open.set(file, { bytes: 0, deleted: resultId === 'mbox' ? name !== firstName
                                                             : name.includes('/') });
      return timed(() => result.beginFile(file, name));
    },
    appendFile(file, bytes) {
      open.get(file).bytes += bytes.length;
      return timed(() => result.appendFile(file, bytes));
    },
    endFile(file, keep, crc, time) {
      const ending = open.get(file);
      open.delete(file);
      const failed = timed(() => result.endFile(file, keep, crc, ending.deleted, time));
      if (keep && !failed) {
        filesKept += 1;
        if (ending.bytes > 0)
          filesWithBytes += 1;
      }
      return failed;
    },
    // A zip never renames: its entries are named once and for all.
    renameFile(from, to) {
      if (from === firstName)
        mboxName = to;
      return result.renameFile ? timed(() => result.renameFile(from, to)) : 1;
    },
  };

  const started = performance.now();
  const name = module._malloc(4 * store.name.length + 1);
  module.stringToUTF8(store.name, name, 4 * store.name.length + 1);
  // A promise where the run waits for the File's reads.
  const status = await module._extractStore(name, Math.max(0, kResultIds.indexOf(resultId)),
                                            deleted ? 1 : 0, counts);
  module._free(name);
  report(true);
  const extracted = performance.now();
  const outcome = timed(() => result.finish());
  const finalCounts = readCounts(module, counts);
  // The mbox names itself, in the folder when there is one.
  const summary = summaryOf(module, counts, store.name,
                            !mboxName ? resultName
                            : target === 'folder' ? resultName + '/' + mboxName : mboxName);
  module._releaseCounts(counts);
  // startedAt in the page's terms: each side has its own time origin.
  const timings = { startedAt: performance.timeOrigin + started,
                    extraction: extracted - started, zipEnd: performance.now() - extracted,
                    reads: module['readMilliseconds'] || 0, result: resultMilliseconds,
                    readCalls: module['readCalls'] || 0, readBytes: module['readBytes'] || 0 };
  // Something to save: a numbered file, or an mbox with a message in it.
  const anyMessage = resultId === 'mbox' ? filesWithBytes > 0 : filesKept > 0;
  postMessage({ kind: 'done', status: status, handled: handled, counts: finalCounts,
                summary: summary, anyMessage: anyMessage,
                zip: outcome.zip || null,
                files: outcome.files && outcome.files.length > 0 ? outcome.files : null,
                zipFailure: outcome.failure || null,
                timings: timings });
}

// The page starts a worker ahead of the run and hands it the compiled
// WebAssembly ('prepare'): the worker says 'ready' once the module stands,
// and then takes one store ('run'). A worker serves one run only, so that
// nothing of a run is left for the next; the page ends it after.
let ready = null;
self.onmessage = (event) => {
  const message = event.data;
  if (message.kind === 'prepare') {
    const began = performance.now();
    ready = makeModule(message.wasm, {}).then((module) => {
      postMessage({ kind: 'ready', milliseconds: performance.now() - began });
      return module;
    });
    ready.catch((error) => {
      postMessage({ kind: 'failed', reason: String(error && error.message || error) });
    });
  } else if (message.kind === 'run') {
    ready.then((module) => runStore(module, message.store, message.target, message.result,
                                            message.deleted === true, message.resultName))
      .catch((error) => {
        postMessage({ kind: 'failed', reason: String(error && error.message || error) });
      });
  }
};
