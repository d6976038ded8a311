// The calls that browser.cpp makes into the page's worker. The worker puts
// two things on the module before the run: `store`, the File to read, and
// `page`, the object that takes the progress steps, the error lines and
// the files.
mergeInto(LibraryManager.library, {
  browserStoreSize: function () {
    var store = Module['store'];
    return store ? store.size : -1;
  },

  // The File is read through streams, each into a buffer of its own that
  // is reused from one fill to the next: memory the browser has not yet
  // touched costs it far more than the copying, and a stream goes on where
  // it stopped without asking the browser for the File again. Reads are
  // served from up to four such windows. A window that carries on where
  // its last fill ended is filled with twice as much as then (up to
  // 4 MiB), so that reading along the store takes few fills; a read
  // elsewhere (a chain hopping across a large store) starts a new stream
  // in the least recently used window with a short fill, so that it never
  // reads much more than it needs. The store is never in memory whole: a
  // store of several gigabytes reads as well as a small one. A File that
  // can no longer be read (moved or changed on disk since it was chosen)
  // reads as one that ends where that was found.
  $browserReading: function () {
    return Module['storeReading'] || (Module['storeReading'] = { windows: [], uses: 0 });
  },

  $browserWindowAt__deps: ['$browserReading'],
  $browserWindowAt: function (position) {
    var reading = browserReading();
    for (var i = 0; i < reading.windows.length; ++i) {
      var window = reading.windows[i];
      if (position >= window.start && position < window.start + window.length) {
        window.lastUse = ++reading.uses;
        return window;
      }
    }
    return null;
  },

  // Copies what the windows hold from position on, up to count bytes, into
  // the extraction's memory; returns how many.
  $browserCopyHeld__deps: ['$browserWindowAt'],
  $browserCopyHeld: function (position, into, count) {
    var done = 0;
    var window;
    while (done < count && (window = browserWindowAt(position + done))) {
      var from = position + done - window.start;
      var take = Math.min(count - done, window.length - from);
      HEAPU8.set(window.bytes.subarray(from, from + take), into + done);
      done += take;
    }
    return done;
  },

  // Fills a window with the bytes from position on; resolves to it, with
  // a length of 0 where the File gives nothing there.
  $browserFill__deps: ['$browserReading'],
  $browserFill: async function (position) {
    var reading = browserReading();
    var store = Module['store'];
    var window = null;
    for (var i = 0; i < reading.windows.length; ++i)
      if (reading.windows[i].reader && reading.windows[i].next === position)
        window = reading.windows[i];
    var wanted;
    if (window) {
      wanted = Math.min(2 * window.wanted, 1024 * 1024);
    } else {
      if (reading.windows.length < 4) {
        window = { bytes: null, start: 0, length: 0, next: -1, reader: null, wanted: 0,
                   lastUse: 0 };
        reading.windows.push(window);
      } else {
        window = reading.windows[0];
        for (var j = 1; j < reading.windows.length; ++j)
          if (reading.windows[j].lastUse < window.lastUse)
            window = reading.windows[j];
        if (window.reader)
          window.reader.cancel().catch(function () {});
      }
      window.reader = store.slice(position).stream().getReader({ mode: 'byob' });
      wanted = 256 * 1024;
    }
    window.wanted = wanted;
    window.start = position;
    window.length = 0;
    window.lastUse = ++reading.uses;
    var length = Math.min(wanted, store.size - position);
    var buffer = window.bytes && window.bytes.length >= length ? window.bytes.buffer
                                                                : new ArrayBuffer(length);
    var got = 0;
    var started = performance.now();
    try {
      while (got < length) {
        var result = await window.reader.read(new Uint8Array(buffer, got, length - got));
        if (result.value)
          buffer = result.value.buffer;
        if (result.done)
          break;
        got += result.value.length;
      }
    } catch (error) {
      // what was read so far is kept; the rest reads as the end
      got = buffer.byteLength > 0 ? got : 0;
    }
    if (got < length)
      window.reader = null;
    window.bytes = buffer.byteLength > 0 ? new Uint8Array(buffer) : null;
    window.length = window.bytes ? got : 0;
    window.next = position + window.length;
    // For the benchmark, which says where the time goes.
    Module['readMilliseconds'] = (Module['readMilliseconds'] || 0) + performance.now() - started;
    Module['readCalls'] = (Module['readCalls'] || 0) + 1;
    Module['readBytes'] = (Module['readBytes'] || 0) + window.length;
    return window;
  },

  // A read that the windows hold is served at once; any other waits for
  // the fills it needs, the extraction standing still meanwhile (its stack
  // unwound and rewound by Asyncify, which this call alone sets off).
  browserReadStore__deps: ['$browserCopyHeld', '$browserWindowAt', '$browserFill', '$Asyncify'],
  browserReadStore: function (position, into, count) {
    var size = Module['store'].size;
    into >>>= 0;
    count >>>= 0;
    var done = 0;
    if (Asyncify.state === Asyncify.State.Normal) {
      done = browserCopyHeld(position, into, count);
      if (done === count || position + done >= size)
        return done;
    }
    return Asyncify.handleSleep(function (wakeUp) {
      (async function () {
        while (done < count && position + done < size) {
          var window = browserWindowAt(position + done) || await browserFill(position + done);
          if (window.length === 0)
            break;
          done += browserCopyHeld(position + done, into + done, count - done);
        }
        return done;
      })().then(wakeUp, function () { wakeUp(done); });
    });
  },

  browserStep: function (percent) {
    Module['page'].step(percent);
  },

  browserWriteError: function (bytes, count) {
    bytes >>>= 0;
    Module['page'].error(HEAPU8.slice(bytes, bytes + (count >>> 0)));
  },

  // Whether each file's CRC-32 is wanted with its end: a zip's entries
  // carry it, an mbox or a folder's files have no use for it.
  browserWantsCrc: function () {
    return Module['page'].wantsCrc ? 1 : 0;
  },

  // Each returns 0, or 1 when the file could not be written. The bytes of
  // an append are a view of the extraction's memory, valid until the next
  // call: the page copies what it keeps.
  browserBeginFile: function (name) {
    return Module['page'].beginFile(UTF8ToString(name));
  },

  browserAppendFile: function (bytes, count) {
    bytes >>>= 0;
    return Module['page'].appendFile(HEAPU8.subarray(bytes, bytes + (count >>> 0)));
  },

  browserEndFile: function (keep, crc) {
    return Module['page'].endFile(keep !== 0, crc >>> 0);
  },

  // The mbox is written under a temporary name and takes its own at the
  // end; a page that names its result itself need not do anything.
  browserRenameFile: function (from, to) {
    var page = Module['page'];
    return page.renameFile ? page.renameFile(UTF8ToString(from), UTF8ToString(to)) : 0;
  },
});
