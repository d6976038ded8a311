// The page's reading of the store (platform/browser.js) under Node, on a
// Blob of known bytes: every read must give exactly the bytes at its
// offset, wherever the windows stand, and the windows must stay few and
// small. The browser test reads whole stores through it too, but mostly
// along them; here the reads hop, straddle windows and run off the end.
//   node store_reads_test.js BROWSER_JS
'use strict';
const fs = require('fs');
const vm = require('vm');

const kWindows = 4;
const kWindowBytes = 1024 * 1024;
const kHeapAt = 4096;  // where each read lands in the fake memory

// browser.js's calls, loaded as emscripten would: each `$name` a global
// of the others, with a Module, a memory and a stand-in for Asyncify that
// hands back, for a read that waits, the promise of its count.
function loadReading(source, store) {
  const context = vm.createContext({
    Module: { store: store, page: {} },
    HEAPU8: new Uint8Array(kHeapAt + 4 * kWindowBytes),
    performance: performance,
    LibraryManager: { library: {} },
    Asyncify: {
      State: { Normal: 0, Unwinding: 1, Rewinding: 2 },
      state: 0,
      waiting: null,
      handleSleep(startAsync) {
        this.waiting = new Promise((resolve) => startAsync(resolve));
        return 0;
      },
    },
  });
  let calls = null;
  context.mergeInto = (library, added) => { calls = added; };
  vm.runInContext(source, context);
  for (const [key, call] of Object.entries(calls))
    if (!key.includes('__'))
      context[key.replace(/^\$/, '')] = call;
  return {
    context: context,
    async read(position, count) {
      context.Asyncify.waiting = null;
      context.HEAPU8.fill(0xEE);
      let got = context.browserReadStore(position, kHeapAt, count);
      if (context.Asyncify.waiting)
        got = await context.Asyncify.waiting;
      return context.HEAPU8.slice(kHeapAt, kHeapAt + got);
    },
  };
}

// Bytes that differ at every offset a read might confuse with another.
function storeBytes(size) {
  const bytes = new Uint8Array(size);
  let state = 12345;
  for (let i = 0; i < size; ++i) {
    state = (state * 1103515245 + 12345) >>> 0;
    bytes[i] = state >>> 24;
  }
  return bytes;
}

const K = 1024;
const M = 1024 * 1024;
// Each case: a list of reads [position, count], made in turn on one run.
const kCases = [
  ['along the store in 64 KiB reads', Array.from({ length: 48 }, (_, i) => [i * 64 * K, 64 * K])],
  ['one read larger than a window', [[100, 3 * M]]],
  ['a read across two windows that meet', [[256 * K, 4 * K], [0, 4 * K], [200 * K, 100 * K]]],
  ['a read that starts inside a window and goes past it', [[10, 4 * K], [250 * K, 64 * K]]],
  ['six places in turn, more than there are windows',
   Array.from({ length: 24 }, (_, i) => [(i % 6) * 500 * K + Math.floor(i / 6) * 8 * K, 8 * K])],
  ['backwards', Array.from({ length: 16 }, (_, i) => [3 * M - (i + 1) * 64 * K, 64 * K])],
  ['the end of the store, and past it', [[3 * M - 10, 64 * K], [3 * M, 16], [3 * M + 5, 16], [0, 0]]],
];

async function main() {
  const source = fs.readFileSync(process.argv[2], 'utf8');
  const bytes = storeBytes(3 * M);
  let failed = 0;
  for (const [name, reads] of kCases) {
    const reading = loadReading(source, new Blob([bytes]));
    const problems = [];
    for (const [position, count] of reads) {
      const got = await reading.read(position, count);
      const want = bytes.subarray(Math.min(position, bytes.length),
                                  Math.min(position + count, bytes.length));
      const wrong = got.findIndex((b, i) => b !== want[i]);
      if (got.length !== want.length)
        problems.push('read of ' + count + ' at ' + position + ' gave ' + got.length +
                      ' bytes, not ' + want.length);
      else if (wrong >= 0)
        problems.push('read of ' + count + ' at ' + position + ' differs from the store ' +
                      wrong + ' bytes in');
      const windows = reading.context.Module.storeReading
                      ? reading.context.Module.storeReading.windows : [];
      if (windows.length > kWindows ||
          windows.some((w) => w.bytes && w.bytes.length > kWindowBytes))
        problems.push('after the read at ' + position + ': ' + windows.length +
                      ' windows, of ' + windows.map((w) => w.bytes ? w.bytes.length : 0) +
                      ' bytes');
    }
    if (problems.length > 0) {
      failed += 1;
      console.log('FAIL ' + name + ':\n  ' + problems.slice(0, 5).join('\n  '));
    } else {
      console.log('ok   ' + name);
    }
  }

  // A File that cannot be read past a point (changed on disk since it was
  // chosen) reads as one that ends there or before (the fill that met the
  // failure is lost with its buffer): the read gives the store's bytes as
  // far as it goes, and neither throws nor waits for ever; a read of a
  // part that can still be read gives it.
  const broken = {
    size: bytes.length,
    slice(start) {
      return {
        stream() {
          let at = start;
          return new ReadableStream({
            type: 'bytes',
            pull(controller) {
              if (at >= 300 * K) {
                controller.error(new Error('the file changed'));
                return;
              }
              const view = controller.byobRequest.view;
              const take = Math.min(view.byteLength, 300 * K - at, 32 * K);
              view.set(bytes.subarray(at, at + take));
              at += take;
              controller.byobRequest.respond(take);
            },
          });
        },
      };
    },
  };
  const reading = loadReading(source, broken);
  const cut = await reading.read(200 * K, 200 * K);
  const whole = await reading.read(0, 64 * K);
  if (cut.length > 100 * K || cut.some((b, i) => b !== bytes[200 * K + i]) ||
      whole.length !== 64 * K || whole.some((b, i) => b !== bytes[i])) {
    failed += 1;
    console.log('FAIL a File that fails part way: reads of ' + cut.length + ' and ' +
                whole.length + ' bytes');
  } else {
    console.log('ok   a File that fails part way reads as one that ends there');
  }
  console.log(failed ? failed + ' failed' : 'all passed');
  process.exit(failed ? 1 : 0);
}

main();
