// ID3 tags: version 1 (the last 128 bytes of a file) and version 2 (2.2,
// 2.3 and 2.4, at the start of a file, or wherever a format keeps one) read
// into tag keys (engine/tags/tag.h) and reported through a MetaHook with the
// hook's own stream number.
//
// Texts are decoded by their encoding byte or byte-order mark: 0 the system
// code page, 1 UTF-16 little-endian, 2 UTF-16 big-endian, 3 UTF-8; at most
// ID3_TEXT_CHARS characters are kept, trailing white space removed.
// Malformed tags are skipped silently from their first inconsistency;
// memory shortage drops the affected tag or frame.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/types.h"
#include "framework/object/meta.h"
#include "framework/stream/stream.h"

struct RawAudioFormat;

inline constexpr size_t ID3V1_SIZE = 128;
inline constexpr size_t ID3V2_HEADER_SIZE = 10;
// The sizes in a tag come from the file (a tag may claim 256 MB, a
// compressed frame 4 GB): a tag is read into memory, and a frame inflated,
// only up to these sizes.
inline constexpr size_t ID3V2_TAG_LIMIT = size_t{16} << 20;
inline constexpr size_t ID3V2_FRAME_LIMIT = size_t{16} << 20;
// Characters kept of one text.
inline constexpr size_t ID3_TEXT_CHARS = 512;
// Genres have names from 0 to this number.
inline constexpr int32_t ID3_LAST_GENRE = 147;

// Reports the ID3v1 tag in bytes (ID3V1_SIZE of them, the last of a file):
// title, artist, album, year, the comment, a track number (ID3v1.1: byte
// 125 zero and byte 126 not) and the genre's name. Empty fields are not
// reported. False when the bytes are no ID3v1 tag.
bool Id3_ReadV1(const uint8_t* bytes, const MetaHook* hook);

// Size of the whole ID3v2 tag whose header starts bytes (at least 10 of
// them): header, body and footer. 0 when they are no ID3v2 header.
size_t Id3_V2TagSize(const uint8_t* bytes, size_t length);

// Reports the frames of the ID3v2 tag at the start of bytes, parsed only
// when the whole tag lies in the length bytes. A cover picture is reported
// as an urlpart URL on input's URL (input may be NULL: no picture), the
// window counted from the start of bytes: bytes must therefore start where
// input's position 0 is. A picture inside an unsynchronised or compressed
// tag or frame is not in the input as it stands and is not reported.
void Id3_ReadV2(const uint8_t* bytes, size_t length, const MetaHook* hook, Stream* input);

// Reads the rest of a tag: fills buffer with exactly length bytes; false
// when it cannot.
using Id3ReadFn = bool (*)(void* data, uint8_t* buffer, size_t length);

// The file-reading side of Id3_ReadV2 for readers that met the first
// ID3V2_HEADER_SIZE bytes of a tag (header) at position 0 of input: the rest
// of the tag is read through read and parsed. Answers the tag's size, where
// the data after it starts (0 when header is no ID3v2 header). A tag larger
// than the file (fileSize < 0: unknown) or than ID3V2_TAG_LIMIT is neither
// allocated nor read, and the caller skips it by the size answered; so is
// a tag when memory runs short or read fails.
size_t Id3_ReadV2Tag(const uint8_t* header, filepos_t fileSize, Id3ReadFn read, void* readData, const MetaHook* hook,
                     Stream* input);

// Reads the tags of a raw audio file (RAWA, engine/readers/raw_format.h) when it is
// opened: the ID3v1 tag at the input's end (read straight from the input,
// whose position is put back) and the ID3v2 tag at its start (read through
// the primary reader), both reported through the demuxer's MetaHook. The
// ID3v2 tag's size becomes DataStart and SeekPos, and the primary reader is
// left there (at 0 without a tag). The input reads blocking meanwhile.
// Without a MetaHook nothing is reported, but the ID3v2 tag is still passed
// over: it is no audio. A header claiming more than the whole file names no
// tag (DataStart 0).
ErrorCode Id3_ReadFileTags(RawAudioFormat* raw);

// Calls the hook with (Data, key, Stream, text); nothing for a NULL text or
// hook. A genre ('TCON') reading "(n)" with n from 0 to ID3_LAST_GENRE
// becomes the genre's name, or the text after the ')' when there is one.
// Line feeds become blanks in every tag but the comment.
void Id3_ReportTag(const MetaHook* hook, FourCC key, const char16_t* text);

// The name of genre number (the ID3v1 list with its common extensions);
// false, and an empty buffer, when the number has none.
bool Id3_GenreName(int32_t number, char16_t* buffer, size_t size);
