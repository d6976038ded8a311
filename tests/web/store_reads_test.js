// The page's reading of the store (platform/browser.js) under Node, on a
// File of known bytes, both ways: without waiting (FileReaderSync, whose
// slices must stay few and no larger than 64 MiB) and as streams read into
// buffers of the page's own (which must stay few, and be handed back to
// each read rather than made anew). Every read must give exactly the bytes
// at its offset, wherever what is held stands. The browser test reads
// whole stores through the streams too, but mostly along them; here the
// reads hop, straddle what is held and run off the end.
//   node store_reads_test.js BROWSER_JS
'use strict';
const fs = require('fs');
const vm = require('vm');

const kSlices = 4;
const kSliceBytes = 64 * 1024 * 1024;
const kHeapAt = 4096;  // where each read lands in the fake memory

// A File of these bytes, and the worker's FileReaderSync for it (Node has
// none); `failsFrom` makes every read that reaches past it fail, as for a
// File changed on disk since it was chosen. A slice's stream gives pieces
// of uneven sizes, as a browser's does, into the buffer each read brings;
// `buffers` are all the buffers that reads brought.
function fileOf(bytes, failsFrom) {
  const buffers = new Set();
  // A buffer moved keeps its memory: each moved one to the one first
  // brought, so that `buffers` counts memory, not objects.
  const memoryOf = new WeakMap();
  let piece = 0;
  return {
    buffers: buffers,
    store: {
      size: bytes.length,
      slice(start, end) {
        end = Math.min(end === undefined ? bytes.length : end, bytes.length);
        return {
          start: start,
          end: end,
          stream() {
            let at = start;
            return {
              getReader(options) {
                if (!options || options.mode !== 'byob')
                  throw new Error('a reader without its own buffer');
                return {
                  async read(view) {
                    const memory = memoryOf.get(view.buffer) || view.buffer;
                    buffers.add(memory);
                    // The buffer moves to the stream and comes back with
                    // the piece, as in a browser: what still points into
                    // it is left with nothing.
                    const [offset, length] = [view.byteOffset, view.length];
                    const moved = structuredClone(view.buffer, { transfer: [view.buffer] });
                    memoryOf.set(moved, memory);
                    view = new Uint8Array(moved, offset, length);
                    piece = (piece * 7 + 5) % 97;
                    const count = Math.min(view.length, end - at, 1 + piece * 1021);
                    if (at + count > failsFrom)
                      throw new Error('the file changed');
                    view.set(bytes.subarray(at, at + count));
                    at += count;
                    return { value: view.subarray(0, count), done: count === 0 };
                  },
                  async cancel() {},
                };
              },
            };
          },
        };
      },
    },
    reader: {
      readAsArrayBuffer(slice) {
        if (slice.end > failsFrom)
          throw new Error('the file changed');
        return bytes.slice(slice.start, slice.end).buffer;
      },
    },
  };
}

// browser.js's calls, loaded as emscripten would: each `$name` a global
// of the others, with a Module and a memory.
function loadReading(source, file, streamed) {
  const context = vm.createContext({
    Module: streamed ? { store: file.store, streamReads: true, page: {} }
                     : { store: file.store, reader: file.reader, page: {} },
    HEAPU8: new Uint8Array(kHeapAt + 4 * 1024 * 1024),
    performance: performance,
    LibraryManager: { library: {} },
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
      context.HEAPU8.fill(0xEE);
      const got = await context.browserReadStore(position, kHeapAt, count);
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
  ['one read larger than a slice', [[100, 3 * M]]],
  ['a read across two slices that meet', [[256 * K, 4 * K], [0, 4 * K], [200 * K, 100 * K]]],
  ['a read that starts inside a slice and goes past it', [[10, 4 * K], [250 * K, 64 * K]]],
  ['six places in turn, more than there are slices',
   Array.from({ length: 24 }, (_, i) => [(i % 6) * 500 * K + Math.floor(i / 6) * 8 * K, 8 * K])],
  ['backwards', Array.from({ length: 16 }, (_, i) => [3 * M - (i + 1) * 64 * K, 64 * K])],
  ['the end of the store, and past it', [[3 * M - 10, 64 * K], [3 * M, 16], [3 * M + 5, 16], [0, 0]]],
];

async function main() {
  const source = fs.readFileSync(process.argv[2], 'utf8');
  const bytes = storeBytes(3 * M);
  let failed = 0;
  for (const [caseName, reads] of kCases) {
   for (const streamed of [false, true]) {
    const name = caseName + (streamed ? ', as streams' : ', without waiting');
    const file = fileOf(bytes, Infinity);
    const reading = loadReading(source, file, streamed);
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
      const slices = reading.context.Module.storeSlices || [];
      if (slices.length > kSlices || slices.some((slice) => slice.bytes.length > kSliceBytes))
        problems.push('after the read at ' + position + ': ' + slices.length +
                      ' slices, of ' + slices.map((slice) => slice.bytes.length) + ' bytes');
      const windows = reading.context.Module.storeWindows || [];
      if (windows.length > kSlices || file.buffers.size > kSlices)
        problems.push('after the read at ' + position + ': ' + windows.length +
                      ' windows, ' + file.buffers.size + ' buffers brought to the reads');
    }
    if (problems.length > 0) {
      failed += 1;
      console.log('FAIL ' + name + ':\n  ' + problems.slice(0, 5).join('\n  '));
    } else {
      console.log('ok   ' + name);
    }
   }
  }

  // A File that cannot be read past a point (changed on disk since it was
  // chosen) reads as one that ends where that was found, or before: the
  // read gives the store's bytes as far as it goes, and never throws; a
  // read of a part that can still be read gives it.
  for (const streamed of [false, true]) {
    const way = streamed ? ', as streams' : ', without waiting';
    const broken = fileOf(bytes, 300 * K);
    const reading = loadReading(source, broken, streamed);
    const cut = await reading.read(200 * K, 200 * K);
    const whole = await reading.read(0, 64 * K);
    if (cut.length > 100 * K || cut.some((b, i) => b !== bytes[200 * K + i]) ||
        whole.length !== 64 * K || whole.some((b, i) => b !== bytes[i])) {
      failed += 1;
      console.log('FAIL a File that fails part way' + way + ': reads of ' + cut.length +
                  ' and ' + whole.length + ' bytes');
    } else {
      console.log('ok   a File that fails part way reads as one that ends there' + way);
    }
  }
  console.log(failed ? failed + ' failed' : 'all passed');
  process.exit(failed ? 1 : 0);
}

main();
