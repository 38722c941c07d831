// Zip archive reading and the unzip stream (UZIP).
#include "framework/zip.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <type_traits>

#include "framework/charset.h"
#include "framework/class.h"
#include "framework/context.h"

namespace {

// Signatures, as the first four bytes of each record.
constexpr uint8_t kLocalHeaderSig[4] = {'P', 'K', 3, 4};
constexpr uint8_t kCentralEntrySig[4] = {'P', 'K', 1, 2};
constexpr uint8_t kEndRecordSig[4] = {'P', 'K', 5, 6};

constexpr size_t kEndRecordSize = 22;
constexpr size_t kCentralEntrySize = 46;
constexpr size_t kLocalHeaderSize = 30;

// The end record is looked for in windows of 256 bytes, each the previous
// one moved back by 234 bytes (they overlap by a record's 22 bytes), no
// further than 64 KB before the end.
constexpr size_t kSearchWindow = 256;
constexpr filepos_t kSearchStep = kSearchWindow - kEndRecordSize;
constexpr filepos_t kSearchReach = 65536;

constexpr uint16_t kFlagDataDescriptor = 0x0008;  // sizes follow the data
constexpr uint16_t kFlagUtf8Name = 0x0800;
constexpr uint16_t kMethodStored = 0;
constexpr uint16_t kMethodDeflate = 8;

// Names are read up to this many bytes; longer ones are cut.
constexpr size_t kNameBytes = MAXPATH - 1;
constexpr size_t kInputBufferSize = 4096;

uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t Le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

bool HasSignature(const uint8_t* p, const uint8_t (&sig)[4]) { return std::memcmp(p, sig, 4) == 0; }

// Reads exactly n bytes at position.
bool ReadAt(Stream* s, filepos_t position, void* buffer, size_t n) {
  if (Stream_Seek(s, position, SEEK_ORIGIN_START) != position) return false;
  size_t got = 0;
  return Stream_Read(s, buffer, n, &got) == ERR_NONE && got == n;
}

// Reads a name of length bytes from the stream's position (at most
// kNameBytes of it) and converts it to UTF-16.
bool ReadName(Stream* s, size_t length, bool utf8, char16_t* out, size_t size) {
  char bytes[kNameBytes + 1];
  const size_t n = std::min(length, kNameBytes);
  size_t got = 0;
  if (n && (Stream_Read(s, bytes, n, &got) != ERR_NONE || got != n)) return false;
  bytes[n] = 0;
  if (!out || !size) return true;
  if (utf8) Charset_FromUtf8(s, out, size, bytes);
  else Charset_FromSystem(s, out, size, bytes);
  return true;
}

// The position of the end-of-central-directory record, or -1.
filepos_t FindEndRecord(Stream* s, uint8_t (&record)[kEndRecordSize]) {
  const filepos_t length = Stream_Seek(s, 0, SEEK_ORIGIN_END);
  if (length < static_cast<filepos_t>(kEndRecordSize)) return -1;
  // An archive shorter than a window is searched from its first byte.
  filepos_t start = std::max<filepos_t>(0, length - static_cast<filepos_t>(kSearchWindow));
  uint8_t window[kSearchWindow];
  for (;;) {
    if (Stream_Seek(s, start, SEEK_ORIGIN_START) != start) return -1;
    size_t got = 0;
    (void)Stream_Read(s, window, kSearchWindow, &got);
    if (got == 0) return -1;
    for (size_t i = got >= kEndRecordSize ? got - kEndRecordSize + 1 : 0; i-- > 0;) {
      if (HasSignature(window + i, kEndRecordSig)) {
        std::memcpy(record, window + i, kEndRecordSize);
        return start + static_cast<filepos_t>(i);
      }
    }
    if (start == 0) return -1;
    start = std::max<filepos_t>(0, start - kSearchStep);
    if (start <= length - kSearchReach) return -1;
  }
}

// The uncompressed size that the central directory gives the member whose
// local header is at localHeaderOffset; false when no entry names it.
bool CentralSize(Stream* archive, filepos_t localHeaderOffset, uint32_t* size) {
  ZipDir dir;
  if (!Zip_OpenArchive(&dir, archive, false)) return false;
  filepos_t offset = 0;
  uint32_t entrySize = 0;
  while (Zip_NextEntry(&dir, nullptr, 0, &offset, &entrySize)) {
    if (offset == localHeaderOffset) {
      *size = entrySize;
      return true;
    }
  }
  return false;
}

// --- the unzip stream -------------------------------------------------------------

struct UnzipStream {
  Stream Base;
  Stream* Archive;       // released on delete when OwnsArchive
  bool OwnsArchive;
  bool InflaterReady;    // Inflater needs inflateEnd
  uint16_t Method;       // stored or deflate
  z_stream Inflater;     // its next_in/avail_in describe Input for both methods
  filepos_t DataOffset;  // the member's first data byte in the archive
  filepos_t Length;      // uncompressed bytes
  filepos_t Position;    // uncompressed bytes delivered
  uint8_t Input[kInputBufferSize];
};
static_assert(std::is_standard_layout_v<UnzipStream>);

UnzipStream* AsUnzip(Stream* stream) { return reinterpret_cast<UnzipStream*>(stream); }

ErrorCode Unzip_Create(UnzipStream* u) {
  // Raw deflate data: no zlib header, 32 KB window.
  if (inflateInit2(&u->Inflater, -MAX_WBITS) != Z_OK) return ERR_OUT_OF_MEMORY;
  u->InflaterReady = true;
  return ERR_NONE;
}

void Unzip_Delete(UnzipStream* u) {
  if (u->InflaterReady) inflateEnd(&u->Inflater);
  u->InflaterReady = false;
  if (u->OwnsArchive) Stream_Close(u->Archive);
  u->Archive = nullptr;
}

ErrorCode Unzip_Read(Stream* stream, void* buffer, size_t n, size_t* read) {
  UnzipStream* u = AsUnzip(stream);
  z_stream& z = u->Inflater;
  const filepos_t remaining = std::max<filepos_t>(0, u->Length - u->Position);
  const size_t want = static_cast<size_t>(std::min<filepos_t>(static_cast<filepos_t>(n), remaining));
  ErrorCode result = want < n ? ERR_END_OF_FILE : ERR_NONE;
  auto* out = static_cast<uint8_t*>(buffer);
  size_t done = 0;
  while (done < want) {
    if (z.avail_in == 0) {
      size_t got = 0;
      const ErrorCode e = Stream_Read(u->Archive, u->Input, kInputBufferSize, &got);
      if (got == 0) {
        result = e != ERR_NONE ? e : ERR_END_OF_FILE;
        break;
      }
      z.next_in = u->Input;
      z.avail_in = static_cast<uInt>(got);
    }
    if (u->Method == kMethodStored) {
      const size_t n2 = std::min<size_t>(want - done, z.avail_in);
      std::memcpy(out + done, z.next_in, n2);
      z.next_in += n2;
      z.avail_in -= static_cast<uInt>(n2);
      done += n2;
      continue;
    }
    z.next_out = out + done;
    z.avail_out = static_cast<uInt>(std::min<size_t>(want - done, 1u << 30));
    const int zr = inflate(&z, Z_NO_FLUSH);
    done = static_cast<size_t>(z.next_out - out);
    if (zr == Z_STREAM_END) break;
    // Z_BUF_ERROR with input left means no progress is possible.
    if (zr != Z_OK && !(zr == Z_BUF_ERROR && z.avail_in == 0)) {
      result = ERR_INVALID_DATA;
      break;
    }
  }
  u->Position += static_cast<filepos_t>(done);
  if (read) *read = done;
  // Data that ends before the member's length is a short read, never success.
  if (result == ERR_NONE && done < n) result = ERR_END_OF_FILE;
  return result;
}

filepos_t Unzip_Seek(Stream* stream, filepos_t position, int origin) {
  UnzipStream* u = AsUnzip(stream);
  filepos_t target = position;
  if (origin == SEEK_ORIGIN_CURRENT) target += u->Position;
  else if (origin == SEEK_ORIGIN_END) target += u->Length;
  if (target < 0) target = 0;
  if (target < u->Position) {
    if (Stream_Seek(u->Archive, u->DataOffset, SEEK_ORIGIN_START) != u->DataOffset) return -1;
    inflateReset(&u->Inflater);
    u->Inflater.avail_in = 0;
    u->Position = 0;
  }
  if (target > u->Position) {
    filepos_t count = target - u->Position;
    if (Stream_Vmt(stream)->Skip(stream, &count) != ERR_NONE) return -1;
  }
  return u->Position;
}

}  // namespace

bool Zip_OpenArchive(ZipDir* dir, Stream* stream, bool checkLocalHeader) {
  *dir = ZipDir{stream, 0, 0};
  if (!stream) return false;
  if (checkLocalHeader) {
    uint8_t sig[4];
    if (!ReadAt(stream, 0, sig, sizeof(sig)) || !HasSignature(sig, kLocalHeaderSig)) return false;
  }
  uint8_t record[kEndRecordSize];
  const filepos_t at = FindEndRecord(stream, record);
  if (at < 0) return false;
  if (Le16(record + 4) != 0 || Le16(record + 6) != 0 || Le16(record + 8) != Le16(record + 10)) return false;
  const filepos_t size = Le32(record + 12);
  const filepos_t offset = Le32(record + 16);
  dir->Next = offset;
  dir->End = std::min(offset + size, at);
  return offset < at;
}

bool Zip_NextEntry(ZipDir* dir, char16_t* name, size_t nameSize, filepos_t* localHeaderOffset,
                   uint32_t* uncompressedSize) {
  if (!dir->Archive || dir->Next >= dir->End) return false;
  uint8_t entry[kCentralEntrySize];
  if (!ReadAt(dir->Archive, dir->Next, entry, sizeof(entry)) || !HasSignature(entry, kCentralEntrySig)) return false;
  const size_t nameLength = Le16(entry + 28);
  dir->Next += static_cast<filepos_t>(kCentralEntrySize + nameLength + Le16(entry + 30) + Le16(entry + 32));
  if (!ReadName(dir->Archive, nameLength, (Le16(entry + 8) & kFlagUtf8Name) != 0, name, nameSize)) return false;
  if (localHeaderOffset) *localHeaderOffset = Le32(entry + 42);
  if (uncompressedSize) *uncompressedSize = Le32(entry + 24);
  return true;
}

Stream* Zip_OpenEntry(Stream* archive, filepos_t localHeaderOffset, bool ownsArchive) {
  if (!archive) return nullptr;
  uint8_t header[kLocalHeaderSize];
  if (!ReadAt(archive, localHeaderOffset, header, sizeof(header)) || !HasSignature(header, kLocalHeaderSig))
    return nullptr;
  const uint16_t flags = Le16(header + 6);
  const uint16_t method = Le16(header + 8);
  if (method != kMethodStored && method != kMethodDeflate) return nullptr;
  const size_t nameLength = Le16(header + 26);
  char16_t name[MAXPATH];
  if (!ReadName(archive, nameLength, (flags & kFlagUtf8Name) != 0, name, MAXPATH)) return nullptr;
  uint32_t length = Le32(header + 22);
  // A member written with a data descriptor may carry zero sizes here: the
  // central directory holds the real ones.
  if (flags & kFlagDataDescriptor) {
    uint32_t central = 0;
    if (CentralSize(archive, localHeaderOffset, &central)) length = central;
    else if (length == 0) return nullptr;
  }
  const filepos_t dataOffset =
      localHeaderOffset + static_cast<filepos_t>(kLocalHeaderSize + nameLength + Le16(header + 28));
  if (Stream_Seek(archive, dataOffset, SEEK_ORIGIN_START) != dataOffset) return nullptr;

  Stream* stream = reinterpret_cast<Stream*>(Node_Create(archive, FOURCC("UZIP")));
  if (!stream) return nullptr;
  UnzipStream* u = AsUnzip(stream);
  u->Archive = archive;
  u->OwnsArchive = ownsArchive;
  u->Method = method;
  u->DataOffset = dataOffset;
  u->Length = length;
  u->Position = 0;
  (void)Node_SetString(&stream->Base, STREAM_URL, name);
  return stream;
}

const MetaEntry g_UnzipStreamClass[] = {
    MetaClass(FOURCC("UZIP")),
    MetaSize<UnzipStream>(),
    MetaPriority(1),
    MetaCreate<Unzip_Create>(),
    MetaDelete<Unzip_Delete>(),
    META_METHOD(StreamVmt, Read, Unzip_Read),
    META_METHOD(StreamVmt, Seek, Unzip_Seek),
    MetaEnd(FOURCC("STRM")),
};
