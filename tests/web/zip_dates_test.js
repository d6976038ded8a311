// The page's zip (web/zip.js) under Node: each entry carries the time the
// run gave its file (an .eml's message date), in its local header and in
// the central directory, as the command gives each .eml file its date; an
// entry given none carries the run's start; a date before 1980, which a
// zip cannot hold, is its first day.
//   node zip_dates_test.js ZIP_JS
'use strict';
const assert = require('assert');
const fs = require('fs');
const vm = require('vm');

const context = { TextEncoder, Blob, DataView, Uint8Array, ArrayBuffer, BigInt, Math, Number,
                  Date, Error };
vm.createContext(context);
vm.runInContext(fs.readFileSync(process.argv[2], 'utf8') + '\nthis.newZipWriter = newZipWriter;',
                context);

function dos(when) {
  return { time: (when.getHours() << 11) | (when.getMinutes() << 5) | (when.getSeconds() >> 1),
           date: ((when.getFullYear() - 1980) << 9) | ((when.getMonth() + 1) << 5) |
                 when.getDate() };
}

async function main() {
  const started = new Date(2026, 5, 1, 12, 0, 0);
  const rows = [
    { name: '0.eml', time: 1009879200, want: dos(new Date(1009879200 * 1000)) },
    { name: '1.txt', time: NaN, want: dos(started) },
    { name: '2.eml', time: 86400, want: dos(new Date(1980, 0, 1, 0, 0, 0)) },
    // Larger than the page: its local header has gone out before its end.
    { name: '3.eml', time: 1041415200, want: dos(new Date(1041415200 * 1000)), big: true },
  ];
  const zip = context.newZipWriter(started, 1024 * 1024);
  for (const row of rows) {
    zip.begin(row.name);
    zip.append(new Uint8Array(row.big ? 3 * 1024 * 1024 : 10).fill(65));
    assert.ok(zip.end(0, row.time));
  }
  const bytes = new Uint8Array(await zip.finish().arrayBuffer());
  const view = new DataView(bytes.buffer);
  let central = 0;
  for (let at = bytes.length - 22; at >= 0; --at)
    if (view.getUint32(at, true) === 0x06054B50) {
      central = view.getUint32(at + 16, true);
      break;
    }
  for (const row of rows) {
    const at = central;
    assert.strictEqual(view.getUint32(at, true), 0x02014B50);
    const length = view.getUint16(at + 28, true);
    const name = Buffer.from(bytes.subarray(at + 46, at + 46 + length)).toString();
    assert.strictEqual(name, row.name);
    assert.deepStrictEqual({ time: view.getUint16(at + 12, true), date: view.getUint16(at + 14, true) },
                           row.want, 'central directory of ' + row.name);
    const local = view.getUint32(at + 42, true);
    if (!row.big)
      assert.deepStrictEqual({ time: view.getUint16(local + 10, true),
                               date: view.getUint16(local + 12, true) },
                             row.want, 'local header of ' + row.name);
    central = at + 46 + length + view.getUint16(at + 30, true);
  }
  console.log('zip dates: ' + rows.length + ' entries as given');
}

main().catch((error) => { console.error(error); process.exit(1); });
