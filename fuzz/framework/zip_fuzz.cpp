// Zip archives come from outside: skin packages and language archives
// beside the program. Two kinds of input:
// - an archive ("PK" first): read through a memory stream, every entry is
//   listed, every member opened and read whole, then read again after
//   seeking back;
// - anything else: a list of patches to the fields that describe members
//   (flags, method, sizes, offsets, their zip64 forms) of a small valid
//   archive built here (a stored member, a deflated one and one written
//   with a data descriptor, each with zip64 extra fields), which is then
//   read the same way. So sizes and flags take any value without the
//   fuzzer first having to build an archive around them.
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "framework/context/app_hooks.h"
#include "framework/object/context.h"
#include "framework/stream/stream.h"
#include "framework/stream/zip.h"

namespace {

// Members claiming more than this many bytes are read only this far: the
// sizes are outside data too.
constexpr filepos_t kReadLimit = 1 << 20;

void ReadMember(Stream* member) {
  static uint8_t buffer[8192];
  filepos_t total = 0;
  for (;;) {
    size_t got = 0;
    const ErrorCode e = Stream_Read(member, buffer, sizeof(buffer), &got);
    if (got > sizeof(buffer)) abort();
    total += static_cast<filepos_t>(got);
    if (e != ERR_NONE || total >= kReadLimit) break;
  }
}

void ReadArchive(Context* context, const uint8_t* data, size_t size) {
  Stream* archive = reinterpret_cast<Stream*>(Node_Create(context, FOURCC("MEMS")));
  if (!archive) abort();
  (void)Node_Set(&archive->Base, STREAM_BLOCK, data, size);
  ZipDir dir;
  if (Zip_OpenArchive(&dir, archive, false)) {
    char16_t name[MAXPATH];
    filepos_t offset = 0;
    filepos_t length = 0;
    for (int entries = 0; entries < 64 && Zip_NextEntry(&dir, name, MAXPATH, &offset, &length); ++entries) {
      Stream* member = Zip_OpenEntry(archive, offset, false);
      if (!member) continue;
      ReadMember(member);
      if (Stream_Seek(member, 1, SEEK_ORIGIN_START) == 1) ReadMember(member);
      Stream_Close(member);
    }
  }
  Stream_Close(archive);
}

// --- the patched archive -----------------------------------------------------------

// Fields a patch may write, per member: where each lies and its width.
enum Field {
  kLocalFlags, kLocalMethod, kLocalCompressed, kLocalSize, kLocalZip64Size, kLocalZip64Compressed,
  kCentralFlags, kCentralCompressed, kCentralSize, kCentralOffset, kCentralZip64Size,
  kCentralZip64Compressed, kCentralZip64Offset, kFieldCount
};

struct Template {
  std::string Bytes;
  size_t At[3][kFieldCount];
  size_t Width[kFieldCount];
};

void Put(std::string* out, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out->push_back(static_cast<char>(value >> (8 * i)));
}

std::string RawDeflate(const std::string& data) {
  z_stream z{};
  std::string out(compressBound(static_cast<uLong>(data.size())) + 64, '\0');
  if (deflateInit2(&z, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) abort();
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  if (deflate(&z, Z_FINISH) != Z_STREAM_END) abort();
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

Template BuildTemplate() {
  Template t{};
  const size_t widths[kFieldCount] = {2, 2, 4, 4, 8, 8, 2, 4, 4, 4, 8, 8, 8};
  std::memcpy(t.Width, widths, sizeof(widths));
  std::string text;
  for (int i = 0; i < 20; ++i) text += "zip member line " + std::to_string(i) + "\n";
  struct Member {
    const char* Name;
    uint16_t Method;
    uint16_t Flags;
    std::string Data;  // as stored
  };
  const Member members[3] = {{"s.txt", 0, 0, text.substr(0, 64)},
                             {"d.txt", 8, 0, RawDeflate(text)},
                             {"e.txt", 0, 0x0008, text.substr(0, 100)}};
  const size_t plain[3] = {64, text.size(), 100};
  std::string& b = t.Bytes;
  size_t local[3];
  for (int m = 0; m < 3; ++m) {
    const Member& mb = members[m];
    const bool descriptor = mb.Flags & 0x0008;
    const uint32_t crc = static_cast<uint32_t>(crc32(0, nullptr, 0));
    local[m] = b.size();
    b += "PK\x03\x04";
    Put(&b, 20, 2);
    t.At[m][kLocalFlags] = b.size();
    Put(&b, mb.Flags, 2);
    t.At[m][kLocalMethod] = b.size();
    Put(&b, mb.Method, 2);
    Put(&b, 0, 4);  // time and date
    Put(&b, crc, 4);
    t.At[m][kLocalCompressed] = b.size();
    Put(&b, descriptor ? 0 : mb.Data.size(), 4);
    t.At[m][kLocalSize] = b.size();
    Put(&b, descriptor ? 0 : plain[m], 4);
    Put(&b, std::strlen(mb.Name), 2);
    Put(&b, 20, 2);  // a zip64 extra field with both sizes
    b += mb.Name;
    Put(&b, 1, 2);
    Put(&b, 16, 2);
    t.At[m][kLocalZip64Size] = b.size();
    Put(&b, plain[m], 8);
    t.At[m][kLocalZip64Compressed] = b.size();
    Put(&b, mb.Data.size(), 8);
    b += mb.Data;
    if (descriptor) {
      b += "PK\x07\x08";
      Put(&b, crc, 4);
      Put(&b, mb.Data.size(), 4);
      Put(&b, plain[m], 4);
    }
  }
  const size_t directory = b.size();
  for (int m = 0; m < 3; ++m) {
    const Member& mb = members[m];
    b += "PK\x01\x02";
    Put(&b, 20, 2);
    Put(&b, 20, 2);
    t.At[m][kCentralFlags] = b.size();
    Put(&b, mb.Flags, 2);
    Put(&b, mb.Method, 2);
    Put(&b, 0, 4);
    Put(&b, 0, 4);
    t.At[m][kCentralCompressed] = b.size();
    Put(&b, mb.Data.size(), 4);
    t.At[m][kCentralSize] = b.size();
    Put(&b, plain[m], 4);
    Put(&b, std::strlen(mb.Name), 2);
    Put(&b, 28, 2);  // a zip64 extra field with sizes and offset
    Put(&b, 0, 2);
    Put(&b, 0, 2);
    Put(&b, 0, 2);
    Put(&b, 0, 4);
    t.At[m][kCentralOffset] = b.size();
    Put(&b, local[m], 4);
    b += mb.Name;
    Put(&b, 1, 2);
    Put(&b, 24, 2);
    t.At[m][kCentralZip64Size] = b.size();
    Put(&b, plain[m], 8);
    t.At[m][kCentralZip64Compressed] = b.size();
    Put(&b, mb.Data.size(), 8);
    t.At[m][kCentralZip64Offset] = b.size();
    Put(&b, local[m], 8);
  }
  const size_t directorySize = b.size() - directory;
  b += "PK\x05\x06";
  Put(&b, 0, 4);
  Put(&b, 3, 2);
  Put(&b, 3, 2);
  Put(&b, directorySize, 4);
  Put(&b, directory, 4);
  Put(&b, 0, 2);
  return t;
}

// Each patch is 6 bytes: member (mod 3), field (mod kFieldCount), then a
// 32-bit value (little-endian); 64-bit fields take it in their low half, or
// all ones for 0xFFFFFFFF.
std::string Patched(const Template& t, const uint8_t* data, size_t size) {
  std::string bytes = t.Bytes;
  for (size_t i = 0; i + 6 <= size; i += 6) {
    const int member = data[i] % 3;
    const int field = data[i + 1] % kFieldCount;
    uint64_t value = static_cast<uint64_t>(data[i + 2]) | static_cast<uint64_t>(data[i + 3]) << 8 |
                     static_cast<uint64_t>(data[i + 4]) << 16 | static_cast<uint64_t>(data[i + 5]) << 24;
    if (t.Width[field] == 8 && value == 0xFFFFFFFF) value = ~uint64_t{0};
    for (size_t k = 0; k < t.Width[field]; ++k)
      bytes[t.At[member][field] + k] = static_cast<char>(value >> (8 * k));
  }
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Context* context = [] {
    auto* c = new Context{};
    Context_Init(c, nullptr, nullptr, nullptr);
    App_RegisterClasses(c);
    return c;
  }();
  static const Template kTemplate = BuildTemplate();
  if (size >= 2 && data[0] == 'P' && data[1] == 'K') {
    ReadArchive(context, data, size);
  } else {
    const std::string archive = Patched(kTemplate, data, size);
    ReadArchive(context, reinterpret_cast<const uint8_t*>(archive.data()), archive.size());
  }
  return 0;
}
