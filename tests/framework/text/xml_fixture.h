// Text and XML reader tests: a Context with the stream classes and a test
// stream class (PIEC) that serves a string in pieces of a chosen size, so
// that every refill boundary of the reader is crossed, and collects what
// is written to it.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "framework/object/class.h"
#include "framework/stream/text_reader.h"
#include "tests/framework/stream/stream_fixture.h"

struct PieceSource {
  std::string data;
  size_t pos = 0;
  size_t piece = SIZE_MAX;  // most bytes one ReadSome delivers
  std::string sink;         // what was written
};

struct PieceStream {
  Stream Base;
  PieceSource* Source;
};

inline ErrorCode Piece_Read(Stream* s, void* buffer, size_t length, size_t* read, size_t limit) {
  PieceSource* src = reinterpret_cast<PieceStream*>(s)->Source;
  const size_t n = std::min({length, limit, src->data.size() - src->pos});
  std::memcpy(buffer, src->data.data() + src->pos, n);
  src->pos += n;
  if (read) *read = n;
  return n < length ? ERR_END_OF_FILE : ERR_NONE;
}
inline ErrorCode Piece_ReadAll(Stream* s, void* buffer, size_t length, size_t* read) {
  return Piece_Read(s, buffer, length, read, SIZE_MAX);
}
inline ErrorCode Piece_ReadSome(Stream* s, void* buffer, size_t length, size_t* read) {
  const ErrorCode err = Piece_Read(s, buffer, length, read, reinterpret_cast<PieceStream*>(s)->Source->piece);
  return read && *read ? ERR_NONE : err;
}
inline ErrorCode Piece_Write(Stream* s, const void* buffer, size_t length, size_t* written) {
  reinterpret_cast<PieceStream*>(s)->Source->sink.append(static_cast<const char*>(buffer), length);
  if (written) *written = length;
  return ERR_NONE;
}

inline const MetaEntry kPieceStreamClass[] = {
    MetaClass(FOURCC("PIEC")),
    MetaSize<PieceStream>(),
    META_METHOD(StreamVmt, Read, Piece_ReadAll),
    META_METHOD(StreamVmt, ReadSome, Piece_ReadSome),
    META_METHOD(StreamVmt, Write, Piece_Write),
    MetaEnd(FOURCC("STRM")),
};

class TextTest : public StreamTest {
 protected:
  void SetUp() override {
    StreamTest::SetUp();
    Class_Register(ctx(), kPieceStreamClass, nullptr);
  }
  void TearDown() override {
    Text_Open(&reader, nullptr, nullptr);
    for (Stream* s : streams_) Stream_Close(s);
    StreamTest::TearDown();
  }

  // A stream serving data in pieces of at most piece bytes; it lives until
  // the test ends.
  Stream* Source(const std::string& data, size_t piece = SIZE_MAX) {
    auto source = std::make_unique<PieceSource>();
    source->data = data;
    source->piece = piece;
    auto* s = reinterpret_cast<PieceStream*>(Node_Create(ctx(), FOURCC("PIEC")));
    EXPECT_NE(s, nullptr);
    s->Source = source.get();
    sources_.push_back(std::move(source));
    streams_.push_back(&s->Base);
    return &s->Base;
  }
  static PieceSource* SourceOf(Stream* s) { return reinterpret_cast<PieceStream*>(s)->Source; }

  // Starts the reader on data.
  void Open(const std::string& data, size_t piece = SIZE_MAX) { Text_Open(&reader, Source(data, piece), ctx()); }

  TextReader reader{};

 private:
  std::vector<std::unique_ptr<PieceSource>> sources_;
  std::vector<Stream*> streams_;
};
