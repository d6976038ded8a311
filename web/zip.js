// The zip the page offers, written as the files come: stored (no
// compression, as mail gains little and time matters more), each file's
// local header, then its text, and the central directory at the end. The
// archive is gathered in a page that is copied into a Blob each time it is
// full: the browser may keep a Blob on disk, a page reused costs no
// allocation per file, and few large Blobs cost the browser less than
// many small ones.
//
// A file's local header is written when it begins, saying that its sizes
// and CRC-32 follow its text (flag bit 3). When the file ends while its
// header is still in the page (every file smaller than the page), the
// header is filled in where it stands and nothing follows the text; a file
// that outgrew the page gets a data descriptor after its text instead.
// Past 65,535 files or 4 GiB of archive the end is written in the zip64
// form; a single file of 4 GiB or more cannot be held in it (its end
// fails, and the run names it).
'use strict';

// The page is allocated once and reused: memory not yet touched costs the
// browser much more than copying into memory it has touched, so a page
// that grew step by step cost nearly as much as the archive it gathered.
// It is sized to the store, so that a small store pays little for it.
const kZipPageBytes = 32 * 1024 * 1024;

// The bytes of a page that gathers a result made from a store of
// storeBytes: about what the result takes (a little more than the store
// for the zip of .txt files, whose line ends grow), at least 1 MiB, at
// most kZipPageBytes.
function pageBytesFor(storeBytes) {
  return Math.min(kZipPageBytes, Math.max(1024 * 1024, Math.ceil(1.25 * storeBytes)));
}
const kLocalHeaderBytes = 30;
const kCentralHeaderBytes = 46;
const kMost32 = 0xFFFFFFFF;

// A time as a zip holds it: DOS time and date, in the local time of the
// machine that opens it, as the command's files show their times; the
// years before 1980, which DOS dates cannot hold, as its first day.
function dosStamp(when) {
  if (when.getFullYear() < 1980)
    when = new Date(1980, 0, 1, 0, 0, 0);
  if (when.getFullYear() > 2107)
    when = new Date(2107, 11, 31, 23, 59, 58);
  return {
    time: (when.getHours() << 11) | (when.getMinutes() << 5) | (when.getSeconds() >> 1),
    date: ((when.getFullYear() - 1980) << 9) | ((when.getMonth() + 1) << 5) | when.getDate(),
  };
}

function newZipWriter(modified, pageBytes) {
  // The run's start, for a file that is given no time of its own (a .txt).
  const started = dosStamp(modified);
  const dosTime = started.time;
  const dosDate = started.date;
  const encoder = new TextEncoder();
  const zip = {
    page: new Uint8Array(pageBytes),
    view: null,
    used: 0,
    flushed: 0,            // bytes of the archive already in Blobs
    blobs: [],
    central: new Uint8Array(64 * 1024),
    centralView: null,
    centralUsed: 0,
    count: 0,
    file: null,            // the file being written
  };
  zip.view = new DataView(zip.page.buffer);
  zip.centralView = new DataView(zip.central.buffer);

  function flush() {
    if (zip.used > 0)
      zip.blobs.push(new Blob([zip.page.subarray(0, zip.used)]));
    zip.flushed += zip.used;
    zip.used = 0;
  }

  function roomFor(count) {
    if (zip.used + count > zip.page.length)
      flush();
  }

  function put(bytes) {
    for (let at = 0; at < bytes.length;) {
      if (zip.used === zip.page.length)
        flush();
      const count = Math.min(bytes.length - at, zip.page.length - zip.used);
      zip.page.set(at === 0 && count === bytes.length ? bytes : bytes.subarray(at, at + count),
                   zip.used);
      zip.used += count;
      at += count;
    }
  }

  function centralRoom(count) {
    if (zip.centralUsed + count <= zip.central.length)
      return;
    const grown = new Uint8Array(Math.max(2 * zip.central.length, zip.centralUsed + count));
    grown.set(zip.central.subarray(0, zip.centralUsed));
    zip.central = grown;
    zip.centralView = new DataView(grown.buffer);
  }

  return {
    begin(name) {
      const encoded = encoder.encode(name);
      roomFor(kLocalHeaderBytes + encoded.length);
      const at = zip.used;
      const v = zip.view;
      v.setUint32(at, 0x04034B50, true);
      v.setUint16(at + 4, 20, true);          // version needed: 2.0
      v.setUint16(at + 6, 0x0808, true);      // sizes after the text; UTF-8 name
      v.setUint16(at + 8, 0, true);           // stored
      v.setUint16(at + 10, dosTime, true);
      v.setUint16(at + 12, dosDate, true);
      v.setUint32(at + 14, 0, true);
      v.setUint32(at + 18, 0, true);
      v.setUint32(at + 22, 0, true);
      v.setUint16(at + 26, encoded.length, true);
      v.setUint16(at + 28, 0, true);
      zip.page.set(encoded, at + kLocalHeaderBytes);
      zip.used += kLocalHeaderBytes + encoded.length;
      zip.file = { name: encoded, offset: zip.flushed + at, headerAt: at,
                   headerPage: zip.page, size: 0 };
    },

    append(bytes) {
      zip.file.size += bytes.length;
      put(bytes);
    },

    // False when the file cannot be held in the archive. `time`, seconds
    // since 1970, is the file's own (an .eml's message date), or NaN.
    end(crc, time) {
      const file = zip.file;
      zip.file = null;
      if (file.size >= kMost32)
        return false;
      const stamp = Number.isFinite(time) ? dosStamp(new Date(time * 1000))
                                          : { time: dosTime, date: dosDate };
      let flags = 0x0800;
      if (file.headerPage === zip.page && file.offset >= zip.flushed) {
        const v = zip.view;
        v.setUint16(file.headerAt + 6, flags, true);
        v.setUint16(file.headerAt + 10, stamp.time, true);
        v.setUint16(file.headerAt + 12, stamp.date, true);
        v.setUint32(file.headerAt + 14, crc, true);
        v.setUint32(file.headerAt + 18, file.size, true);
        v.setUint32(file.headerAt + 22, file.size, true);
      } else {
        flags = 0x0808;
        roomFor(16);
        const v = zip.view;
        v.setUint32(zip.used, 0x08074B50, true);
        v.setUint32(zip.used + 4, crc, true);
        v.setUint32(zip.used + 8, file.size, true);
        v.setUint32(zip.used + 12, file.size, true);
        zip.used += 16;
      }
      // Its entry in the central directory; an offset past 4 GiB goes in a
      // zip64 extra field.
      const far = file.offset >= kMost32;
      const extra = far ? 12 : 0;
      centralRoom(kCentralHeaderBytes + file.name.length + extra);
      const at = zip.centralUsed;
      const v = zip.centralView;
      v.setUint32(at, 0x02014B50, true);
      v.setUint16(at + 4, far ? 45 : 20, true);  // made by: 2.0 (4.5 for zip64)
      v.setUint16(at + 6, far ? 45 : 20, true);  // needed
      v.setUint16(at + 8, flags, true);
      v.setUint16(at + 10, 0, true);
      v.setUint16(at + 12, stamp.time, true);
      v.setUint16(at + 14, stamp.date, true);
      v.setUint32(at + 16, crc, true);
      v.setUint32(at + 20, file.size, true);
      v.setUint32(at + 24, file.size, true);
      v.setUint16(at + 28, file.name.length, true);
      v.setUint16(at + 30, extra, true);
      v.setUint16(at + 32, 0, true);              // no comment
      v.setUint16(at + 34, 0, true);              // disk
      v.setUint16(at + 36, 0, true);              // internal attributes
      v.setUint32(at + 38, 0, true);              // external attributes
      v.setUint32(at + 42, far ? kMost32 : file.offset, true);
      zip.central.set(file.name, at + kCentralHeaderBytes);
      if (far) {
        const e = at + kCentralHeaderBytes + file.name.length;
        v.setUint16(e, 0x0001, true);
        v.setUint16(e + 2, 8, true);
        v.setBigUint64(e + 4, BigInt(file.offset), true);
      }
      zip.centralUsed += kCentralHeaderBytes + file.name.length + extra;
      zip.count += 1;
      return true;
    },

    // The whole archive: the central directory and its end after the files.
    finish() {
      const centralOffset = zip.flushed + zip.used;
      put(zip.central.subarray(0, zip.centralUsed));
      const centralSize = zip.centralUsed;
      const wide = zip.count > 0xFFFF || centralOffset >= kMost32 ||
                   centralOffset + centralSize >= kMost32;
      const end = new DataView(new ArrayBuffer(wide ? 56 + 20 + 22 : 22));
      let at = 0;
      if (wide) {
        const zip64End = centralOffset + centralSize;
        end.setUint32(0, 0x06064B50, true);
        end.setBigUint64(4, 44n, true);             // the record's size after this field
        end.setUint16(12, 45, true);
        end.setUint16(14, 45, true);
        end.setUint32(16, 0, true);
        end.setUint32(20, 0, true);
        end.setBigUint64(24, BigInt(zip.count), true);
        end.setBigUint64(32, BigInt(zip.count), true);
        end.setBigUint64(40, BigInt(centralSize), true);
        end.setBigUint64(48, BigInt(centralOffset), true);
        end.setUint32(56, 0x07064B50, true);       // its locator
        end.setUint32(60, 0, true);
        end.setBigUint64(64, BigInt(zip64End), true);
        end.setUint32(72, 1, true);
        at = 76;
      }
      end.setUint32(at, 0x06054B50, true);
      end.setUint16(at + 4, 0, true);
      end.setUint16(at + 6, 0, true);
      end.setUint16(at + 8, Math.min(zip.count, 0xFFFF), true);
      end.setUint16(at + 10, Math.min(zip.count, 0xFFFF), true);
      end.setUint32(at + 12, Math.min(centralSize, kMost32), true);
      end.setUint32(at + 16, Math.min(centralOffset, kMost32), true);
      end.setUint16(at + 20, 0, true);
      put(new Uint8Array(end.buffer));
      flush();
      return new Blob(zip.blobs, { type: 'application/zip' });
    },
  };
}
