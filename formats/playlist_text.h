// What the line-based playlist readers and writers share.
#pragma once

#include <cstddef>

#include "engine/readers/playlist_format.h"

namespace playlist {

// Room for a line: longer than any entry text, so that a line cut to fit
// still holds a URL too long to keep (which is then skipped, never cut).
inline constexpr size_t kLineSize = 1100;

// At the first read of a list (Word -1): a UTF-8 byte-order mark is
// skipped, the text then being UTF-8; without one, a text that is not UTF-8
// is read in the Western code page (1252). Word becomes 0.
void StartReading(PlaylistFormat* list);
// The next line without the blanks around it; false at the end of the text.
bool ReadLine(PlaylistFormat* list, char16_t* line, size_t size);
// Seconds as ticks (saturated); a negative number is TICK_NOT_SET.
Tick SecondsToTicks(int32_t seconds);
// text with CR and LF as blanks: a line-based list cannot hold them, and a
// line end inside a title or URL would add an entry of its own.
void OneLine(char16_t* out, size_t size, const char16_t* text);
// True at the first WriteEntry call of a list (Word -1), which writes the
// list's header; Word then counts the entries written, from 0.
bool FirstWrite(PlaylistFormat* list);
// Hands an entry to ReadEntry's caller; false (nothing handed) when the
// URL is empty or does not fit urlSize: such an entry is skipped, never cut.
bool GiveEntry(const char16_t* url, const char16_t* title, Tick length, char16_t* outUrl, size_t urlSize,
               char16_t* outTitle, size_t titleSize, Tick* outLength);

}  // namespace playlist
