// Percent escapes inside URLs.
#pragma once

#include <cstddef>

// In place, over at most count characters of text: every '%' followed by
// two hexadecimal digits becomes the one character of that byte value; the
// rest of the text moves up. "%00" stays as it is (a terminator inside the
// text would silently cut it).
void Url_Unescape(char16_t* text, size_t count);

// In place, every space becomes "%20" while at least 4 characters of room
// (size in characters) remain at that point; the rest of the text moves
// right and is cut to fit. False when something had to be cut or a space
// was left for want of room.
bool Url_EscapeSpaces(char16_t* text, size_t size);
