/*
 * Reads zip archives held in memory and checks what the zip code lists, opens and refuses. Walk
 * goes through an archive's directory and returns the entries, and the Offset of an entry is what
 * Zip_OpenEntry takes to give the member as a stream. Tests that need a damaged or unusual archive
 * patch or cut the bytes of a good one, at fixed positions in the zip records. Members opened with
 * false as the third argument borrow the archive, so a test closes them itself before the fixture
 * closes the archive in TearDown.
 */
#include "framework/stream/zip.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/framework/stream/zip_fixture.h"
#include "tests/support/isolation.h"

namespace {

// Archives written by the reference writer (tools/fixtures/zip_fixtures.py).
std::string Fixture(const std::string& name) { return testsupport::ReadFile(testsupport::DataDir() + "/zip/" + name); }

// One directory entry as Walk returns it. Offset is where the member's local header starts, not
// where its data starts: the data follows the 30 fixed header bytes and the name.
struct Entry {
  std::u16string Name;
  filepos_t Offset;
  filepos_t Size;
};

class ZipTest : public MemoryStreamTest {
 protected:
  // An archive that fails to open gives an empty list, just like one without entries, so callers
  // assert the size or a name before they rely on the result.
  static std::vector<Entry> Walk(Stream* archive) {
    std::vector<Entry> out;
    ZipDir dir;
    if (!Zip_OpenArchive(&dir, archive, true)) return out;
    char16_t name[MAXPATH];
    Entry e;
    while (Zip_NextEntry(&dir, name, MAXPATH, &e.Offset, &e.Size)) {
      e.Name = name;
      out.push_back(e);
    }
    return out;
  }

  // Everything a member delivers, read in pieces of the given size.
  static std::string ReadAll(Stream* member, size_t piece) {
    std::string out;
    std::string buffer(piece, '\0');
    for (;;) {
      size_t got = 0;
      const ErrorCode e = Stream_Read(member, buffer.data(), piece, &got);
      // Append before looking at the error, because the last read can deliver bytes together with
      // ERR_END_OF_FILE: 24576 bytes in pieces of 1000 end with a piece of 576.
      out.append(buffer.data(), got);
      if (e != ERR_NONE) {
        EXPECT_EQ(e, ERR_END_OF_FILE);
        return out;
      }
    }
  }
};

// The end-of-central-directory record of an archive without a comment.
size_t EndRecord(const std::string& zip) { return zip.size() - 22; }

// Overwrites two bytes in place, low byte first as zip stores its numbers: 1000 (0x03E8) becomes
// E8 03. Both at and at + 1 must lie inside the string.
void PutLe16(std::string* bytes, size_t at, uint16_t v) {
  (*bytes)[at] = static_cast<char>(v & 0xFF);
  (*bytes)[at + 1] = static_cast<char>(v >> 8);
}

TEST_F(ZipTest, StoredDeflatedAndDescriptorMembersReadTheirContents) {
  const std::string payload = Fixture("payload.bin");
  ASSERT_EQ(payload.size(), 24576u);
  for (const char* archiveName : {"members.zip", "descriptor.zip"}) {
    SCOPED_TRACE(archiveName);
    Stream* archive = Memory(Fixture(archiveName));
    const std::vector<Entry> entries = Walk(archive);
    ASSERT_GE(entries.size(), 2u);
    for (const Entry& e : entries) {
      if (e.Name != u"stored.bin" && e.Name != u"deflated.bin") continue;
      SCOPED_TRACE(std::string(e.Name.begin(), e.Name.end()));
      EXPECT_EQ(e.Size, static_cast<filepos_t>(payload.size()));
      // 1000 does not divide 24576, so the last piece is short; 70000 is more than the whole
      // member, so a single read must fetch everything. Each size opens the member anew to start
      // at its first byte.
      for (size_t piece : {size_t{1000}, size_t{70000}}) {
        Stream* member = Zip_OpenEntry(archive, e.Offset, false);
        ASSERT_NE(member, nullptr);
        EXPECT_EQ(Url(member), e.Name);
        EXPECT_TRUE(ReadAll(member, piece) == payload);
        Stream_Close(member);
      }
    }
  }
}

TEST_F(ZipTest, ReadAtTheEndDeliversWhatRemains) {
  const std::string payload = Fixture("payload.bin");
  Stream* archive = Memory(Fixture("members.zip"));
  for (const Entry& e : Walk(archive)) {
    if (e.Size != static_cast<filepos_t>(payload.size())) continue;
    Stream* member = Zip_OpenEntry(archive, e.Offset, false);
    ASSERT_NE(member, nullptr);
    // Position 24572 leaves 4 bytes, so a request for 10 returns those 4 along with the end error,
    // and a repeated read returns nothing with the same error.
    const filepos_t at = static_cast<filepos_t>(payload.size()) - 4;
    EXPECT_EQ(Stream_Seek(member, at, SEEK_ORIGIN_START), at);
    ErrorCode error = ERR_NONE;
    EXPECT_EQ(Read(member, 10, &error), payload.substr(payload.size() - 4));
    EXPECT_EQ(error, ERR_END_OF_FILE);
    EXPECT_EQ(Read(member, 10, &error), "");
    EXPECT_EQ(error, ERR_END_OF_FILE);
    Stream_Close(member);
  }
}

TEST_F(ZipTest, SeekingBackwardsReadsTheSameBytesAgain) {
  const std::string payload = Fixture("payload.bin");
  Stream* archive = Memory(Fixture("members.zip"));
  const std::vector<Entry> entries = Walk(archive);
  ASSERT_EQ(entries[1].Name, u"deflated.bin");
  Stream* member = Zip_OpenEntry(archive, entries[1].Offset, true);
  ASSERT_NE(member, nullptr);
  // Without this, TearDown would close the archive a second time after the member has closed it.
  Release(archive);  // the member owns it now
  EXPECT_EQ(Read(member, 20000), payload.substr(0, 20000));
  EXPECT_EQ(Stream_Seek(member, 100, SEEK_ORIGIN_START), 100);
  EXPECT_EQ(Read(member, 50), payload.substr(100, 50));
  // The read of 50 bytes from 100 left the position at 150, and 150 - 30 = 120.
  EXPECT_EQ(Stream_Seek(member, -30, SEEK_ORIGIN_CURRENT), 120);
  EXPECT_EQ(Read(member, 30), payload.substr(120, 30));
  EXPECT_EQ(Stream_Seek(member, -16, SEEK_ORIGIN_END), 24560);
  EXPECT_EQ(Read(member, 16), payload.substr(24560));
  // The position is 24576 here. A target before the start is clamped to 0, while one past the end
  // fails with -1, as the last seek shows.
  EXPECT_EQ(Stream_Seek(member, -100000, SEEK_ORIGIN_CURRENT), 0);
  EXPECT_EQ(Read(member, 8), payload.substr(0, 8));
  EXPECT_EQ(Stream_Seek(member, 1, SEEK_ORIGIN_END), -1);  // past the end
  Stream_Close(member);
}

TEST_F(ZipTest, UnsupportedMethodIsListedButNotOpened) {
  Stream* archive = Memory(Fixture("bzip2.zip"));
  const std::vector<Entry> entries = Walk(archive);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].Name, u"bzip2.bin");
  ErrorCode error = ERR_NONE;
  EXPECT_EQ(Zip_OpenEntry(archive, entries[0].Offset, false, &error), nullptr);
  EXPECT_EQ(error, ERR_NOT_SUPPORTED);
  // One byte further the local header signature no longer matches, which is reported as invalid
  // data and not as an unsupported method.
  EXPECT_EQ(Zip_OpenEntry(archive, entries[0].Offset + 1, false, &error), nullptr);  // no header there
  EXPECT_EQ(error, ERR_INVALID_DATA);
}

// An encrypted member would read back as its ciphertext: it is refused; the
// plain member beside it opens.
TEST_F(ZipTest, EncryptedMembersAreRefused) {
  Stream* archive = Memory(Fixture("encrypted.zip"));
  const std::vector<Entry> entries = Walk(archive);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].Name, u"secret.txt");
  ErrorCode error = ERR_NONE;
  EXPECT_EQ(Zip_OpenEntry(archive, entries[0].Offset, false, &error), nullptr);
  EXPECT_EQ(error, ERR_NOT_SUPPORTED);
  Stream* plain = Zip_OpenEntry(archive, entries[1].Offset, false, &error);
  ASSERT_NE(plain, nullptr);
  // error still held ERR_NOT_SUPPORTED from the refused member, so this also shows that a
  // successful open resets it.
  EXPECT_EQ(error, ERR_NONE);
  EXPECT_EQ(ReadAll(plain, 100), "plain");
  Stream_Close(plain);
}

// Zip64 members give their real sizes in zip64 extra fields: in their local
// headers (zip64.zip), and also in the central directory behind a zip64
// end record (zip64_dir.zip). They read exactly their payload.
TEST_F(ZipTest, Zip64MembersReadTheirRealSize) {
  const std::string payload = Fixture("payload.bin");
  for (const char* archiveName : {"zip64.zip", "zip64_dir.zip"}) {
    SCOPED_TRACE(archiveName);
    Stream* archive = Memory(Fixture(archiveName));
    const std::vector<Entry> entries = Walk(archive);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[1].Name, u"deflated.bin");
    EXPECT_GT(entries[1].Offset, 0);
    for (const Entry& e : entries) {
      EXPECT_EQ(e.Size, static_cast<filepos_t>(payload.size()));
      Stream* member = Zip_OpenEntry(archive, e.Offset, false);
      ASSERT_NE(member, nullptr);
      // Seeking to the end returns the size the member stream itself works with, separately from
      // the size the directory walk gave. The position must go back to 0 before ReadAll.
      EXPECT_EQ(Stream_Seek(member, 0, SEEK_ORIGIN_END), static_cast<filepos_t>(payload.size()));
      EXPECT_EQ(Stream_Seek(member, 0, SEEK_ORIGIN_START), 0);
      EXPECT_TRUE(ReadAll(member, 7000) == payload);
      Stream_Close(member);
    }
  }
}

TEST_F(ZipTest, EndRecordIsSearchedWithinTheLast64KB) {
  const std::string zip = Fixture("members.zip");
  std::string commented = zip;
  // Offset 20 of the end record holds the comment length, which has to match the 1000 bytes
  // appended next.
  PutLe16(&commented, EndRecord(zip) + 20, 1000);
  commented += std::string(1000, 'c');
  // A comment is at most 65535 bytes, so a valid end record starts no more than 65557 bytes before
  // the end; 66000 extra bytes push it out of reach.
  std::string far = zip + std::string(66000, '\0');
  std::string multiDisk = zip;
  // Offset 6 is the number of the disk on which the central directory starts.
  PutLe16(&multiDisk, EndRecord(zip) + 6, 1);
  std::string countsDiffer = zip;
  // Offset 8 counts the entries on this disk; 2 contradicts the total of 3 stored behind it.
  PutLe16(&countsDiffer, EndRecord(zip) + 8, 2);
  std::string notZip = "MZ" + zip.substr(2);
  struct Case {
    const char* what;
    // A reference also works for the temporaries in the table below, because brace initialization
    // of an aggregate extends their lifetime to that of the array.
    const std::string& bytes;
    bool checkHeader;
    size_t entries;
  } cases[] = {
      {"plain", zip, true, 3},
      {"1000-byte comment", commented, true, 3},
      {"record more than 64 KB before the end", far, false, 0},
      {"second disk", multiDisk, false, 0},
      {"entry counts differ", countsDiffer, false, 0},
      {"no local header first, checked", notZip, true, 0},
      {"no local header first, unchecked", notZip, false, 3},
      {"shorter than one window", Fixture("tiny.zip"), true, 1},
      {"too short for a record", zip.substr(0, 10), false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Stream* archive = Memory(c.bytes);
    ZipDir dir;
    const bool opened = Zip_OpenArchive(&dir, archive, c.checkHeader);
    // A count of 0 in the table means that opening itself fails, not that an empty archive opens.
    EXPECT_EQ(opened, c.entries > 0);
    size_t n = 0;
    filepos_t offset = 0;
    while (opened && Zip_NextEntry(&dir, nullptr, 0, &offset, nullptr)) ++n;
    EXPECT_EQ(n, c.entries);
  }
}

TEST_F(ZipTest, EntryNamesConvertByTheirFlag) {
  const std::string zip = Fixture("members.zip");
  std::vector<Entry> entries = Walk(Memory(zip));
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[2].Name, u"gr\u00fc\u00dfe.txt");  // flagged UTF-8
  // Without the flag the same bytes go through the system code page, which
  // is UTF-8 on this host.
  std::string unflagged = zip;
  const size_t central = unflagged.find(std::string("PK\x01\x02", 4), static_cast<size_t>(entries[2].Offset));
  ASSERT_NE(central, std::string::npos);
  unflagged[central + 9] = 0;  // general flags, bit 11
  // The flags are at offset 6 of the local header, low byte first, so bit 11, the UTF-8 mark, sits
  // in the byte at offset 7.
  unflagged[static_cast<size_t>(entries[2].Offset) + 7] = 0;
  Stream* archive = Memory(unflagged);
  entries = Walk(archive);
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[2].Name, u"gr\u00fc\u00dfe.txt");
  Stream* member = Zip_OpenEntry(archive, entries[2].Offset, false);
  ASSERT_NE(member, nullptr);
  EXPECT_EQ(Url(member), u"gr\u00fc\u00dfe.txt");
  EXPECT_EQ(ReadAll(member, 64), "hello");
  Stream_Close(member);
  // A name cut to the buffer given.
  ZipDir dir;
  ASSERT_TRUE(Zip_OpenArchive(&dir, archive, false));
  // Room for three characters and the terminator, so "stored.bin" comes back as "sto".
  char16_t name[4];
  filepos_t offset = 0;
  ASSERT_TRUE(Zip_NextEntry(&dir, name, CountOf(name), &offset, nullptr));
  EXPECT_EQ(std::u16string(name), u"sto");
}

TEST_F(ZipTest, ShortArchiveMemberReads) {
  Stream* archive = Memory(Fixture("tiny.zip"));
  const std::vector<Entry> entries = Walk(archive);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].Name, u"a");
  Stream* member = Zip_OpenEntry(archive, entries[0].Offset, false);
  ASSERT_NE(member, nullptr);
  EXPECT_EQ(ReadAll(member, 16), "x");
  Stream_Close(member);
}

TEST_F(ZipTest, DamagedDataIsAnErrorNeverACrash) {
  const std::string payload = Fixture("payload.bin");
  const std::string zip = Fixture("members.zip");
  const std::vector<Entry> entries = Walk(Memory(zip));
  ASSERT_EQ(entries.size(), 3u);

  // Deflate data overwritten with bytes that are no valid block.
  std::string corrupt = zip;
  // 30 fixed header bytes plus the 12 characters of "deflated.bin" lead to the first byte of the
  // compressed data.
  const size_t deflateData = static_cast<size_t>(entries[1].Offset) + 30 + 12;
  // The low three bits of 0xFF announce a final block of type 3, which deflate reserves, so
  // decoding fails at the first block. The header stays intact, so the open succeeds and the error
  // appears on reading.
  std::memset(corrupt.data() + deflateData, 0xFF, 64);
  Stream* member = Zip_OpenEntry(Memory(corrupt), entries[1].Offset, false);
  ASSERT_NE(member, nullptr);
  ErrorCode error = ERR_NONE;
  Read(member, payload.size(), &error);
  EXPECT_EQ(error, ERR_INVALID_DATA);
  Stream_Close(member);

  // An archive cut inside the stored member: what is there, then the end.
  const size_t cut = static_cast<size_t>(entries[0].Offset) + 30 + 10 + 5000;
  // The cut removes the central directory too, so the offset comes from the intact archive.
  // Opening a member needs only its local header.
  member = Zip_OpenEntry(Memory(zip.substr(0, cut)), entries[0].Offset, false);
  ASSERT_NE(member, nullptr);
  EXPECT_EQ(Read(member, payload.size(), &error), payload.substr(0, 5000));
  EXPECT_EQ(error, ERR_END_OF_FILE);
  Stream_Close(member);

  // A member's deflate data that ends before its stated size is a short read.
  std::string longer = zip;
  // Offset 22 of the local header is the uncompressed size, four bytes with the lowest first.
  // These two bytes and the 1 in the third make 0x1FFFF, or 131071, while the data still unpacks
  // to 24576.
  PutLe16(&longer, static_cast<size_t>(entries[1].Offset) + 22, 0xFFFF);
  longer[static_cast<size_t>(entries[1].Offset) + 24] = 1;  // 0x1FFFF bytes claimed
  member = Zip_OpenEntry(Memory(longer), entries[1].Offset, false);
  ASSERT_NE(member, nullptr);
  EXPECT_TRUE(Read(member, 0x1FFFF, &error) == payload);
  EXPECT_EQ(error, ERR_END_OF_FILE);
  Stream_Close(member);
}

}  // namespace
