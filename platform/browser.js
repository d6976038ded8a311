// The calls that browser.cpp makes into the page's worker. The worker puts
// these on the module before the run: `store`, the File to read; `page`,
// the object that takes the progress steps, the error lines and the files;
// and either `streamReads`, set where the run may wait for a read (the
// worker made the read a suspending import), or `reader`, a
// FileReaderSync, which only a worker has, for a browser where it may not.
mergeInto(LibraryManager.library, {
  // For the benchmark, which says where the time goes.
  $browserCountRead: function (started, bytes) {
    Module['readMilliseconds'] = (Module['readMilliseconds'] || 0) + performance.now() - started;
    Module['readCalls'] = (Module['readCalls'] || 0) + 1;
    Module['readBytes'] = (Module['readBytes'] || 0) + bytes;
  },

  browserStoreSize: function () {
    var store = Module['store'];
    return store ? store.size : -1;
  },

  // The File's modification time in whole seconds (the browser keeps it in
  // milliseconds), or 0 when it has none to give.
  browserStoreModified: function () {
    var store = Module['store'];
    var milliseconds = store ? store.lastModified : NaN;
    return isFinite(milliseconds) ? Math.floor(milliseconds / 1000) : 0;
  },

  // Without waiting: each read of the File costs the browser a round trip
  // of milliseconds whatever its size, and the store layer asks for 64 KiB
  // at most, so reads are served from a few slices of the File held here.
  // A slice that carries on where another ended is twice as long as that
  // one (up to 64 MiB), so that reading along the store takes few round
  // trips; a read elsewhere (a chain hopping across a large store) takes a
  // short slice, so that it never reads much more than it needs. The store
  // is never in memory whole: a store of several gigabytes reads as well as
  // a small one. A File that can no longer be read (moved or changed on
  // disk since it was chosen) reads as one that ends here.
  $browserSliceAt__deps: ['$browserCountRead'],
  $browserSliceAt: function (position) {
    var slices = Module['storeSlices'] || (Module['storeSlices'] = []);
    var oldest = 0;
    var length = 256 * 1024;
    for (var i = 0; i < slices.length; ++i) {
      var slice = slices[i];
      var end = slice.start + slice.bytes.length;
      if (position >= slice.start && position < end) {
        slice.lastUse = ++Module['storeReads'];
        return slice;
      }
      if (position === end)
        length = Math.min(2 * slice.bytes.length, 64 * 1024 * 1024);
      if (slice.lastUse < slices[oldest].lastUse)
        oldest = i;
    }
    var store = Module['store'];
    var started = performance.now();
    var bytes = new Uint8Array(Module['reader'].readAsArrayBuffer(
        store.slice(position, Math.min(store.size, position + length))));
    browserCountRead(started, bytes.length);
    var fresh = { start: position, bytes: bytes, lastUse: ++Module['storeReads'] };
    if (slices.length < 4)
      slices.push(fresh);
    else
      slices[oldest] = fresh;
    return fresh;
  },

  // With waiting: every fresh ArrayBuffer costs the browser more to touch
  // than the copy it holds, so the File is read as streams, each into one
  // buffer of kStreamBuffer bytes handed back and forth (a reader that
  // brings its own buffer gets the same memory back every time). A few
  // windows each hold the last piece of their stream; a read that carries
  // on where one ended reads on from that stream, and a read elsewhere
  // starts a stream there, over the next kFirstStream bytes only, so that a
  // chain hopping across a large store never makes the browser read far
  // past what it needs. A stream that ran to the end of its part carries on
  // as one to the end of the store. The store is never in memory whole. A
  // File that can no longer be read reads as one that ends here.
  $browserStreamFill__deps: ['$browserCountRead'],
  $browserStreamFill: async function (at) {
    var kWindows = 4;
    var kStreamBuffer = 1024 * 1024;
    var kFirstStream = 256 * 1024;
    var store = Module['store'];
    var windows = Module['storeWindows'] || (Module['storeWindows'] = []);
    var window = windows.find(function (w) { return w.reader && w.next === at; });
    if (!window) {
      if (windows.length < kWindows) {
        window = { start: at, bytes: new Uint8Array(0), buffer: new ArrayBuffer(kStreamBuffer),
                   lastUse: 0 };
        windows.push(window);
      } else {
        window = windows.reduce(function (a, b) { return b.lastUse < a.lastUse ? b : a; });
      }
      if (window.reader)
        window.reader.cancel().catch(function () {});
      window.partEnd = Math.min(store.size, at + kFirstStream);
      window.reader = store.slice(at, window.partEnd).stream().getReader({ mode: 'byob' });
      window.next = at;
    }
    var started = performance.now();
    try {
      for (;;) {
        if (window.buffer.byteLength === 0)
          window.buffer = new ArrayBuffer(kStreamBuffer);
        var got = await window.reader.read(new Uint8Array(window.buffer));
        if (got.value)
          window.buffer = got.value.buffer;
        if (!got.done) {
          window.start = window.next;
          window.bytes = got.value;
          window.next += got.value.length;
          window.lastUse = ++Module['storeReads'];
          browserCountRead(started, got.value.length);
          return window;
        }
        if (window.partEnd >= store.size)
          break;
        window.partEnd = store.size;
        window.reader = store.slice(window.next).stream().getReader({ mode: 'byob' });
      }
    } catch (error) {
      window.bytes = new Uint8Array(0);
    }
    window.reader = null;
    return null;
  },

  // Copies into the run's memory what the windows hold of the read from
  // done bytes on; returns how far the read is done.
  $browserCopyHeld: function (position, into, count, done) {
    var windows = Module['storeWindows'] || [];
    for (var i = 0; i < windows.length && done < count;) {
      var window = windows[i];
      var from = position + done - window.start;
      if (from >= 0 && from < window.bytes.length) {
        var take = Math.min(count - done, window.bytes.length - from);
        HEAPU8.set(window.bytes.subarray(from, from + take), into + done);
        window.lastUse = ++Module['storeReads'];
        done += take;
        i = 0;
      } else {
        ++i;
      }
    }
    return done;
  },

  $browserReadOn__deps: ['$browserStreamFill', '$browserCopyHeld'],
  $browserReadOn: async function (position, into, count, done) {
    var store = Module['store'];
    while (done < count && position + done < store.size) {
      if (!await browserStreamFill(position + done))
        break;
      done = browserCopyHeld(position, into, count, done);
    }
    return done;
  },

  // What the windows hold is copied at once; only a read that needs more
  // of the File waits (a promise), which the run's suspending import
  // turns back into the count.
  browserReadStore__deps: ['$browserSliceAt', '$browserCopyHeld', '$browserReadOn'],
  browserReadStore: function (position, into, count) {
    var store = Module['store'];
    into >>>= 0;
    count >>>= 0;
    Module['storeReads'] = Module['storeReads'] || 0;
    var done = 0;
    if (Module['streamReads']) {
      done = browserCopyHeld(position, into, count, 0);
      if (done === count || position + done >= store.size)
        return done;
      return browserReadOn(position, into, count, done);
    }
    try {
      while (done < count && position + done < store.size) {
        var slice = browserSliceAt(position + done);
        var from = position + done - slice.start;
        var take = Math.min(count - done, slice.bytes.length - from);
        if (take <= 0)
          break;
        HEAPU8.set(slice.bytes.subarray(from, from + take), into + done);
        done += take;
      }
    } catch (error) {
      // what was read so far is delivered; the rest reads as the end
    }
    return done;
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

  // A file's name in the page's result: FOLDER/NAME, or NAME alone for
  // the result itself ("deleted/3.txt", "inbox.mbox").
  $browserPathOf: function (folder, name) {
    var within = UTF8ToString(folder).replace(/\/+$/, '');
    return within ? within + '/' + UTF8ToString(name) : UTF8ToString(name);
  },

  // Each returns 0, or 1 when the file could not be written. `file` is the
  // number browser.cpp gave the file, which the page keeps it by: two may
  // be open at once (the mbox and the deleted messages' mbox). The bytes
  // of an append are a view of the extraction's memory, valid until the
  // next call: the page copies what it keeps.
  browserBeginFile__deps: ['$browserPathOf'],
  browserBeginFile: function (file, folder, name) {
    return Module['page'].beginFile(file, browserPathOf(folder, name));
  },

  browserAppendFile: function (file, bytes, count) {
    bytes >>>= 0;
    return Module['page'].appendFile(file, HEAPU8.subarray(bytes, bytes + (count >>> 0)));
  },

  // `time`: seconds since 1970 that the file is to carry, or NaN for none.
  browserEndFile: function (file, keep, crc, time) {
    return Module['page'].endFile(file, keep !== 0, crc >>> 0, time);
  },

  // The mbox is written under a temporary name and takes its own at the
  // end; a page that names its result itself need not do anything.
  browserRenameFile__deps: ['$browserPathOf'],
  browserRenameFile: function (folder, from, to) {
    var page = Module['page'];
    return page.renameFile ? page.renameFile(browserPathOf(folder, from),
                                             browserPathOf(folder, to)) : 0;
  },
});
