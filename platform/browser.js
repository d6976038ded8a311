// The calls that browser.cpp makes into the page's worker. The worker puts
// three things on the module before the run: `store`, the File to read;
// `reader`, a FileReaderSync, which only a worker has; and `page`, the
// object that takes the progress steps, the error lines and the files.
mergeInto(LibraryManager.library, {
  browserStoreSize: function () {
    var store = Module['store'];
    return store ? store.size : -1;
  },

  // Each read of the File costs the browser a round trip of milliseconds
  // whatever its size, and the store layer asks for 64 KiB at most, so
  // reads are served from a few slices of the File held here. A slice
  // that carries on where another ended is twice as long as that one (up
  // to 64 MiB), so that reading along the store takes few round trips; a
  // read elsewhere (a chain hopping across a large store) takes a short
  // slice, so that it never reads much more than it needs. The store is
  // never in memory whole: a store of several gigabytes reads as well as a
  // small one. A File that can no longer be read (moved or changed on disk
  // since it was chosen) reads as one that ends here.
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
    // For the benchmark, which says where the time goes.
    Module['readMilliseconds'] = (Module['readMilliseconds'] || 0) + performance.now() - started;
    Module['readCalls'] = (Module['readCalls'] || 0) + 1;
    Module['readBytes'] = (Module['readBytes'] || 0) + bytes.length;
    var fresh = { start: position, bytes: bytes, lastUse: ++Module['storeReads'] };
    if (slices.length < 4)
      slices.push(fresh);
    else
      slices[oldest] = fresh;
    return fresh;
  },

  browserReadStore__deps: ['$browserSliceAt'],
  browserReadStore: function (position, into, count) {
    var store = Module['store'];
    into >>>= 0;
    count >>>= 0;
    Module['storeReads'] = Module['storeReads'] || 0;
    var done = 0;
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
