// The worker (web/worker.js) under Node, with an extraction of its own
// making in place of the WebAssembly: each file it hands the page for a
// folder says whether it holds deleted messages, as the page takes a file
// that the folder refuses off that count (recovered) or off the store's own
// (written). A deleted message's file taken for a live one would leave the
// page saying it recovered a message it never wrote.
//   node worker_files_test.js WEB_DIR
'use strict';
const fs = require('fs');
const path = require('path');
const vm = require('vm');

// The files one run of each result writes, in the order the extraction
// makes its calls: numbered files one at a time, deleted/N beside the
// store's own; the two mboxes open together, each under its temporary name
// until the end. `deleted` is what the page must be told of each.
const kRuns = [
  { result: 'txt',
    calls: [['begin', 1, '0.txt'], ['end', 1], ['begin', 2, 'deleted/1.txt'], ['end', 2],
            ['begin', 3, '2.txt'], ['end', 3]],
    files: { '0.txt': false, 'deleted/1.txt': true, '2.txt': false } },
  { result: 'eml',
    calls: [['begin', 1, 'deleted/0.eml'], ['end', 1], ['begin', 2, '1.eml'], ['end', 2]],
    files: { 'deleted/0.eml': true, '1.eml': false } },
  { result: 'mbox',
    calls: [['begin', 1, 'in.mbox.7.part'], ['begin', 2, 'in.deleted.mbox.7.part'],
            ['end', 2], ['end', 1], ['rename', 'in.mbox.7.part', 'in.mbox'],
            ['rename', 'in.deleted.mbox.7.part', 'in.deleted.mbox']],
    files: { 'in.mbox': false, 'in.deleted.mbox': true } },
  // An mbox run whose store has no deleted message: its one mbox is live.
  { result: 'mbox',
    calls: [['begin', 1, 'in.mbox.7.part'], ['end', 1], ['rename', 'in.mbox.7.part', 'in.mbox']],
    files: { 'in.mbox': false } },
];

// The extraction's side of the module: counts of nothing, and the calls
// the platform (platform/browser.js) would make on the page.
function moduleFor(calls) {
  const module = {
    _newCounts: () => 1,
    _countOf: () => 0,
    _releaseCounts() {},
    _malloc: () => 8,
    _free() {},
    stringToUTF8() {},
    UTF8ToString: () => '',
    _formatCounts: () => 0,
    async _extractStore() {
      const page = module.page;
      for (const [call, first, second] of calls) {
        if (call === 'begin') {
          page.beginFile(first, second);
          page.appendFile(first, new Uint8Array([0x61, 0x0A]));
        } else if (call === 'end') {
          page.endFile(first, true, 0);
        } else {
          page.renameFile(first, second);
        }
      }
      return 0;
    },
  };
  return module;
}

async function main() {
  // As the bundle (web/bundle.js) puts them in front of each other.
  const source = ['zip.js', 'worker.js']
    .map((file) => fs.readFileSync(path.join(process.argv[2], file), 'utf8')).join('\n;\n');
  let failed = 0;
  for (const run of kRuns) {
    const posted = [];
    const context = vm.createContext({
      postMessage: (message) => posted.push(message),
      performance: performance,
      TextDecoder: TextDecoder,
      Blob: Blob,
      WebAssembly: WebAssembly,
      FileReaderSync: function FileReaderSync() {},
      self: {},
    });
    vm.runInContext(source, context);
    const store = { name: 'in.store', size: 100 };
    await context.runStore(moduleFor(run.calls), store, 'folder', run.result, true, 'folder');
    const files = {};
    for (const message of posted)
      if (message.kind === 'file')
        files[message.name] = message.deleted;
    const name = run.result + ' (' + Object.keys(run.files).join(', ') + ')';
    const sorted = (files) => JSON.stringify(Object.entries(files).sort());
    if (sorted(files) !== sorted(run.files)) {
      failed += 1;
      console.log('FAIL ' + name + ': the page was told ' +
                  Object.entries(files).map(([file, deleted]) => file + ' ' + deleted).join(', '));
    } else {
      console.log('ok   ' + name);
    }
  }
  console.log(failed ? failed + ' failed' : 'all passed');
  process.exit(failed ? 1 : 0);
}

main();
