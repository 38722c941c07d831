// Zip archive reading and the unzip stream (UZIP).
#include "framework/stream/zip.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <type_traits>

#include "base/byte_order.h"
#include "framework/object/class.h"
#include "framework/object/context.h"
#include "framework/object/context_charset.h"

namespace {

// Signatures, as the first four bytes of each record.
constexpr uint8_t kLocalHeaderSig[4] = {'P', 'K', 3, 4};
constexpr uint8_t kCentralEntrySig[4] = {'P', 'K', 1, 2};
constexpr uint8_t kEndRecordSig[4] = {'P', 'K', 5, 6};
constexpr uint8_t kZip64EndRecordSig[4] = {'P', 'K', 6, 6};
constexpr uint8_t kZip64LocatorSig[4] = {'P', 'K', 6, 7};

constexpr size_t kEndRecordSize = 22;
constexpr size_t kZip64LocatorSize = 20;
constexpr size_t kZip64EndRecordSize = 56;
constexpr size_t kCentralEntrySize = 46;
constexpr size_t kLocalHeaderSize = 30;

// The end record is looked for in windows of 256 bytes, each the previous
// one moved back by 234 bytes (they overlap by a record's 22 bytes), no
// further than 64 KB before the end.
constexpr size_t kSearchWindow = 256;
constexpr filepos_t kSearchStep = kSearchWindow - kEndRecordSize;
constexpr filepos_t kSearchReach = 65536;

constexpr uint16_t kFlagEncrypted = 0x0001;       // the data is encrypted
constexpr uint16_t kFlagDataDescriptor = 0x0008;  // sizes follow the data
constexpr uint16_t kFlagUtf8Name = 0x0800;
constexpr uint16_t kMethodStored = 0;
constexpr uint16_t kMethodDeflate = 8;

// A 32-bit size or offset of this value stands for a 64-bit one in the
// zip64 extra field (header id 1).
constexpr uint32_t kZip64Mark = 0xFFFFFFFF;
constexpr uint16_t kZip64ExtraId = 0x0001;

// The archive stream keeps the sizes the central directory gives, read once
// when the first member needs them (members written with a data
// descriptor): an Array of CentralSizes sorted by local-header offset, as a
// value hung on the archive stream (freed with it).
constexpr uint32_t kCentralIndexValue = 0x7A1900;

// Names are read up to this many bytes; longer ones are cut.
constexpr size_t kNameBytes = MAXPATH - 1;
constexpr size_t kInputBufferSize = 4096;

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

// The 64-bit values of a zip64 extra field: each asked field (pointer not
// NULL) is read in the field order the format gives, from the extra data of
// extraLength bytes at the stream's position. False when the extra field
// holds no zip64 record with all the asked fields.
bool ReadZip64Extra(Stream* s, size_t extraLength, filepos_t* uncompressed, filepos_t* compressed,
                    filepos_t* localOffset) {
  filepos_t* const fields[] = {uncompressed, compressed, localOffset};
  size_t at = 0;
  while (at + 4 <= extraLength) {
    uint8_t head[4];
    size_t got = 0;
    if (Stream_Read(s, head, sizeof(head), &got) != ERR_NONE || got != sizeof(head)) return false;
    const size_t length = Le16(head + 2);
    at += 4;
    if (length > extraLength - at) return false;
    if (Le16(head) != kZip64ExtraId) {
      filepos_t skip = static_cast<filepos_t>(length);
      if (Stream_Vmt(s)->Skip(s, &skip) != ERR_NONE) return false;
      at += length;
      continue;
    }
    uint8_t data[24];
    const size_t take = std::min(length, sizeof(data));
    if (take && (Stream_Read(s, data, take, &got) != ERR_NONE || got != take)) return false;
    size_t used = 0;
    for (filepos_t* field : fields) {
      if (!field) continue;
      if (used + 8 > take) return false;
      const uint64_t value = Le64(data + used);
      if (value > static_cast<uint64_t>(INT64_MAX)) return false;
      *field = static_cast<filepos_t>(value);
      used += 8;
    }
    return true;
  }
  return false;
}

struct CentralSizes {
  filepos_t LocalOffset;
  filepos_t Uncompressed;
};

int CompareOffsets(void*, const void* a, const void* b) {
  const filepos_t x = static_cast<const CentralSizes*>(a)->LocalOffset;
  const filepos_t y = static_cast<const CentralSizes*>(b)->LocalOffset;
  return x < y ? -1 : x > y ? 1 : 0;
}

// The central directory's sizes of every member, read once per archive
// stream; NULL when the directory cannot be read or memory runs out.
const Array* CentralIndex(Stream* archive) {
  Node* node = &archive->Base;
  if (const void* kept = Node_FindValue(node, kCentralIndexValue, TYPE_ARRAY)) return static_cast<const Array*>(kept);
  ZipDir dir;
  if (!Zip_OpenArchive(&dir, archive, false)) return nullptr;
  Array index;
  Array_InitOn(&index, nullptr);
  CentralSizes entry;
  while (Zip_NextEntry(&dir, nullptr, 0, &entry.LocalOffset, &entry.Uncompressed)) {
    if (!Array_Append(&index, &entry, sizeof(entry), 0)) {
      Array_Free(&index);
      return nullptr;
    }
  }
  Array_Sort(&index, -1, sizeof(CentralSizes), CompareOffsets, nullptr, false);
  const void* kept = Array_Size(&index) ? Node_AddValue(node, kCentralIndexValue, TYPE_ARRAY, &index) : nullptr;
  Array_Free(&index);
  return static_cast<const Array*>(kept);
}

// The uncompressed size that the central directory gives the member whose
// local header is at localHeaderOffset; false when no entry names it.
bool CentralSize(Stream* archive, filepos_t localHeaderOffset, filepos_t* size) {
  const Array* index = CentralIndex(archive);
  if (!index) return false;
  CentralSizes key{localHeaderOffset, 0};
  bool found = false;
  const int at = Array_Find(index, -1, sizeof(CentralSizes), &key, CompareOffsets, nullptr, &found);
  if (found) *size = Array_Data<CentralSizes>(index)[at].Uncompressed;
  return found;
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

// The member's uncompressed size, as its headers declare it.
ErrorCode Unzip_GetLength(UnzipStream* u, uint32_t, void* out, size_t size) {
  if (!out || size != sizeof(filepos_t)) return ERR_INVALID_DATA;
  std::memcpy(out, &u->Length, sizeof(filepos_t));
  return ERR_NONE;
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

namespace {

// The central directory of an archive whose end record marks its fields as
// 64-bit: the zip64 locator just before the end record gives the zip64 end
// record. False for a multi-disk archive or a damaged record.
bool ReadZip64End(Stream* stream, filepos_t endRecordAt, filepos_t* offset, filepos_t* size, filepos_t* limit) {
  uint8_t locator[kZip64LocatorSize];
  const filepos_t locatorAt = endRecordAt - static_cast<filepos_t>(kZip64LocatorSize);
  if (locatorAt < 0 || !ReadAt(stream, locatorAt, locator, sizeof(locator)) || !HasSignature(locator, kZip64LocatorSig))
    return false;
  const uint64_t recordAt = Le64(locator + 8);
  if (Le32(locator + 4) != 0 || Le32(locator + 16) > 1 || recordAt > static_cast<uint64_t>(locatorAt)) return false;
  uint8_t record[kZip64EndRecordSize];
  if (!ReadAt(stream, static_cast<filepos_t>(recordAt), record, sizeof(record)) ||
      !HasSignature(record, kZip64EndRecordSig))
    return false;
  if (Le32(record + 16) != 0 || Le32(record + 20) != 0 || Le64(record + 24) != Le64(record + 32)) return false;
  const uint64_t cdSize = Le64(record + 40), cdOffset = Le64(record + 48);
  if (cdOffset > recordAt || cdSize > recordAt) return false;
  *offset = static_cast<filepos_t>(cdOffset);
  *size = static_cast<filepos_t>(cdSize);
  *limit = static_cast<filepos_t>(recordAt);
  return true;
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
  filepos_t size = Le32(record + 12);
  filepos_t offset = Le32(record + 16);
  filepos_t limit = at;
  // Marked fields send the reader to the zip64 end record (without one,
  // the marks are taken as they stand: 65,535 entries are possible).
  if (Le16(record + 10) == 0xFFFF || size == kZip64Mark || offset == kZip64Mark)
    (void)ReadZip64End(stream, at, &offset, &size, &limit);
  dir->Next = offset;
  dir->End = std::min(offset + size, limit);
  return offset < limit;
}

bool Zip_NextEntry(ZipDir* dir, char16_t* name, size_t nameSize, filepos_t* localHeaderOffset,
                   filepos_t* uncompressedSize) {
  if (!dir->Archive || dir->Next >= dir->End) return false;
  uint8_t entry[kCentralEntrySize];
  if (!ReadAt(dir->Archive, dir->Next, entry, sizeof(entry)) || !HasSignature(entry, kCentralEntrySig)) return false;
  const size_t nameLength = Le16(entry + 28);
  const size_t extraLength = Le16(entry + 30);
  dir->Next += static_cast<filepos_t>(kCentralEntrySize + nameLength + extraLength + Le16(entry + 32));
  if (!ReadName(dir->Archive, nameLength, (Le16(entry + 8) & kFlagUtf8Name) != 0, name, nameSize)) return false;
  filepos_t uncompressed = Le32(entry + 24), compressed = Le32(entry + 20), offset = Le32(entry + 42);
  const bool wide = uncompressed == kZip64Mark || compressed == kZip64Mark || offset == kZip64Mark;
  if (wide) {
    // The marked fields come from the zip64 extra field, which follows the
    // whole name.
    const filepos_t extraAt = dir->Next - static_cast<filepos_t>(extraLength + Le16(entry + 32));
    if (Stream_Seek(dir->Archive, extraAt, SEEK_ORIGIN_START) != extraAt ||
        !ReadZip64Extra(dir->Archive, extraLength, uncompressed == kZip64Mark ? &uncompressed : nullptr,
                        compressed == kZip64Mark ? &compressed : nullptr, offset == kZip64Mark ? &offset : nullptr))
      return false;
  }
  if (localHeaderOffset) *localHeaderOffset = offset;
  if (uncompressedSize) *uncompressedSize = uncompressed;
  return true;
}

Stream* Zip_OpenEntry(Stream* archive, filepos_t localHeaderOffset, bool ownsArchive, ErrorCode* error) {
  ErrorCode unused;
  if (!error) error = &unused;
  *error = ERR_INVALID_DATA;
  if (!archive) return nullptr;
  uint8_t header[kLocalHeaderSize];
  if (!ReadAt(archive, localHeaderOffset, header, sizeof(header)) || !HasSignature(header, kLocalHeaderSig))
    return nullptr;
  const uint16_t flags = Le16(header + 6);
  const uint16_t method = Le16(header + 8);
  // Encrypted data would read back as what it is, ciphertext.
  if ((flags & kFlagEncrypted) || (method != kMethodStored && method != kMethodDeflate)) {
    *error = ERR_NOT_SUPPORTED;
    return nullptr;
  }
  const size_t nameLength = Le16(header + 26);
  const size_t extraLength = Le16(header + 28);
  char16_t name[MAXPATH];
  if (!ReadName(archive, nameLength, (flags & kFlagUtf8Name) != 0, name, MAXPATH)) return nullptr;
  // The name may have been cut: the extra field follows the whole name.
  const filepos_t extraAt = localHeaderOffset + static_cast<filepos_t>(kLocalHeaderSize + nameLength);
  filepos_t length = Le32(header + 22);
  if (length == kZip64Mark || Le32(header + 18) == kZip64Mark) {
    // A zip64 member: its local header's extra field holds both sizes.
    filepos_t compressed = 0;
    if (Stream_Seek(archive, extraAt, SEEK_ORIGIN_START) != extraAt ||
        !ReadZip64Extra(archive, extraLength, &length, &compressed, nullptr))
      return nullptr;
  }
  // A member written with a data descriptor may carry zero sizes here: the
  // central directory holds the real ones.
  if (flags & kFlagDataDescriptor) {
    filepos_t central = 0;
    if (CentralSize(archive, localHeaderOffset, &central)) length = central;
    else if (length == 0) return nullptr;
  }
  const filepos_t dataOffset = extraAt + static_cast<filepos_t>(extraLength);
  if (Stream_Seek(archive, dataOffset, SEEK_ORIGIN_START) != dataOffset) return nullptr;

  Stream* stream = reinterpret_cast<Stream*>(Node_Create(archive, FOURCC("UZIP")));
  if (!stream) {
    *error = ERR_OUT_OF_MEMORY;
    return nullptr;
  }
  UnzipStream* u = AsUnzip(stream);
  u->Archive = archive;
  u->OwnsArchive = ownsArchive;
  u->Method = method;
  u->DataOffset = dataOffset;
  u->Length = length;
  u->Position = 0;
  (void)Node_SetString(&stream->Base, STREAM_URL, name);
  *error = ERR_NONE;
  return stream;
}

const MetaEntry g_UnzipStreamClass[] = {
    MetaClass(FOURCC("UZIP")),
    MetaSize<UnzipStream>(),
    MetaPriority(1),
    MetaCreate<Unzip_Create>(),
    MetaDelete<Unzip_Delete>(),
    MetaGet<Unzip_GetLength>(STREAM_LENGTH),
    META_METHOD(StreamVmt, Read, Unzip_Read),
    META_METHOD(StreamVmt, Seek, Unzip_Seek),
    MetaEnd(FOURCC("STRM")),
};
