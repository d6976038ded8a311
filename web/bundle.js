// Makes the page one self-contained HTML file, so that it works opened
// from disk as well as from a server and never fetches anything:
//   node bundle.js PAGE_DIR EXTRACTION_JS EXTRACTION_WASM OUT_HTML
// The style and the page's script go inline; the worker (web/zip.js, the
// extraction's module script, web/worker.js) goes in as a string that the
// page turns into a Blob to start the worker from, and the WebAssembly as
// base64, which the page compiles once for all its workers.
'use strict';
const fs = require('fs');
const path = require('path');

const [pageDir, extractionPath, wasmPath, outPath] = process.argv.slice(2);
if (!outPath) {
  console.error('usage: node bundle.js PAGE_DIR EXTRACTION_JS EXTRACTION_WASM OUT_HTML');
  process.exit(2);
}
const read = (file) => fs.readFileSync(file, 'utf8');

// The extraction's script is always handed its WebAssembly compiled
// (instantiateWasm); should it ever look for it itself, inside this
// wrapper it finds neither fetch nor XMLHttpRequest, and so makes no
// request at all.
const extraction = 'const createMsgextract = (function (fetch, XMLHttpRequest) {\n' +
                   read(extractionPath) + '\nreturn createMsgextract;\n})(undefined, undefined);';
const workerSource = [read(path.join(pageDir, 'zip.js')), extraction,
                      read(path.join(pageDir, 'worker.js'))].join('\n;\n');
// Every '<' of the string is written as an escape, so that nothing in it
// can end the script element or open a comment.
const workerLiteral = JSON.stringify(workerSource).replace(/</g, '\\u003c');
const wasmLiteral = JSON.stringify(fs.readFileSync(wasmPath).toString('base64'));
const script = 'const workerSource = ' + workerLiteral + ';\nconst wasmBase64 = ' + wasmLiteral +
               ';\n' + read(path.join(pageDir, 'page.js'));
if (/<\/script|<!--/i.test(read(path.join(pageDir, 'page.js'))))
  throw new Error('page.js must not hold "</script" or "<!--"');

const html = read(path.join(pageDir, 'index.html'));
const parts = html.split('<!-- style -->');
const rest = parts.length === 2 ? parts[1].split('<!-- script -->') : [];
if (rest.length !== 2)
  throw new Error('index.html needs one <!-- style --> and one <!-- script --> mark');
const out = parts[0] + '<style>\n' + read(path.join(pageDir, 'page.css')) + '</style>' +
            rest[0] + '<script>\n' + script + '</script>' + rest[1];
fs.writeFileSync(outPath, out);
