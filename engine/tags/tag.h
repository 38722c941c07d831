// Tags: what readers find out about a file or a stream (title, artist,
// album, genre, track, year, comment, cover picture, chapters), reported as
// a tag key, a stream number (0 the whole file, i + 1 stream pin i) and a
// UTF-16 text through a MetaHook (framework/object/meta.h). The keys are FOURCCs,
// mostly the ID3v2 frame ids. This header holds the keys, the mapping of
// textual comment keys (Vorbis-comment, ASF and Matroska style) to them,
// the chapter keys and the whole-buffer inflate used by compressed tags and
// headers.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/types.h"
#include "framework/object/meta.h"

// Tag keys.
inline constexpr FourCC TAG_TITLE = FOURCC("TIT2");
inline constexpr FourCC TAG_ARTIST = FOURCC("TPE1");
inline constexpr FourCC TAG_ALBUM_ARTIST = FOURCC("TPE2");
inline constexpr FourCC TAG_ALBUM = FOURCC("TALB");
inline constexpr FourCC TAG_TRACK = FOURCC("TRCK");
inline constexpr FourCC TAG_TRACK_COUNT = FOURCC("TTRK");  // the part after the slash of "3/12"
inline constexpr FourCC TAG_YEAR = FOURCC("TYER");         // year or date
inline constexpr FourCC TAG_GENRE = FOURCC("TCON");
inline constexpr FourCC TAG_COMPOSER = FOURCC("TCOM");
inline constexpr FourCC TAG_ENCODED_BY = FOURCC("TENC");
inline constexpr FourCC TAG_PUBLISHER = FOURCC("TPUB");
inline constexpr FourCC TAG_COPYRIGHT = FOURCC("TCOP");
inline constexpr FourCC TAG_LANGUAGE = FOURCC("TLAN");
inline constexpr FourCC TAG_PRIORITY = FOURCC("TPRI");
inline constexpr FourCC TAG_REDIRECT = FOURCC("TRED");  // a URL opened instead of the item
inline constexpr FourCC TAG_PURCHASE = FOURCC("TBUY");
inline constexpr FourCC TAG_PURCHASE_URL = FOURCC("TBUU");
inline constexpr FourCC TAG_COMMENT = FOURCC("COMM");  // keeps its line breaks
// Cover picture: a URL, an urlpart URL into the file or a picture file's
// path.
inline constexpr FourCC TAG_PICTURE = FOURCC("APIC");

// Kinds of chapter keys: 'C', the kind, then the chapter number (from 1) as
// two upper-case hexadecimal digits ('CT05' chapter 5's start time, 'CN05'
// its name).
inline constexpr char16_t TAG_CHAPTER_TIME = u'T';
inline constexpr char16_t TAG_CHAPTER_NAME = u'N';

// The tag key of a comment key such as "ARTIST" or "WM/AlbumTitle" (ASCII
// case ignored, a leading "WM/" dropped); "CHAPTERnn" and "CHAPTERnnNAME"
// (nn two decimal digits) give chapter nn's time and name keys. 0 for
// anything else.
FourCC Tag_IdFromName(const char16_t* name);

// Converts a UTF-8 comment into buffer (size in characters, terminator
// included; longer values are cut between characters). With key 0 the text
// is "KEY=value": the key (up to 63 bytes) is mapped by Tag_IdFromName and
// only the value is converted; a text without '=' is all value. Answers the
// key (0 when unknown). anyNode (NULL allowed) gives the converters.
FourCC Tag_ParseKeyValue(const void* anyNode, char16_t* buffer, size_t size, const char* text, FourCC key);

// 'C', kind and the number as "%02X" ('CT0A' for chapter 10's time).
FourCC Tag_ChapterId(char16_t kind, int32_t number);

// time / unit milliseconds (0 when time is negative) as "hh:mm:ss.mmm".
void Tag_FormatChapterTime(char16_t* buffer, size_t size, int64_t time, int64_t unit);

// Inflates the whole zlib stream source into destination in one call;
// *destinationSize holds the room and becomes the bytes produced. 0 at the
// stream's end; ERR_INVALID_DATA for a damaged or cut stream or one that
// needs a dictionary; ERR_BUFFER_FULL when the room is too small;
// ERR_OUT_OF_MEMORY when zlib cannot get its state.
[[nodiscard]] ErrorCode Tag_InflateBuffer(void* destination, size_t* destinationSize, const void* source,
                                          size_t sourceSize);

// Converts length bytes of 8-bit text (a zero byte ends it earlier) to
// UTF-16, at most size - 1 characters and a terminator. utf8: UTF-8,
// otherwise the system code page. The text is converted before it is cut,
// so no character is split into a wrong one.
void Tag_BytesToWide(const void* anyNode, bool utf8, char16_t* out, size_t size, const uint8_t* bytes,
                     size_t length);
