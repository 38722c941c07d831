/*
 * Rewrites URL text within its own buffer: unescaping shrinks it with a read index running ahead
 * of the write index, escaping grows it by shifting the tail right.
 */
#include "framework/text/escape.h"

#include "framework/text/wcs.h"

void Url_Unescape(char16_t* text, size_t count) {
  if (!text) return;
  size_t r = 0, w = 0;
  for (; r < count && text[r]; ++w) {
    int high, low;
    if (text[r] == u'%' && r + 2 < count && (high = Wcs_HexDigitValue(text[r + 1])) >= 0 &&
        (low = Wcs_HexDigitValue(text[r + 2])) >= 0 && (high | low) != 0) {
      text[w] = static_cast<char16_t>(high << 4 | low);
      r += 3;
    } else {
      text[w] = text[r++];
    }
  }
  if (w == r) return;
  // Closes the gap for the text beyond count as well, terminator included.
  while ((text[w++] = text[r++]) != 0) {
  }
}

bool Url_EscapeSpaces(char16_t* text, size_t size) {
  if (!text || size == 0) return true;
  bool complete = true;
  size_t length = Wcs_Len(text);
  for (size_t i = 0; i < length; ++i) {
    if (text[i] != u' ') continue;
    if (size - i < 4) {
      complete = false;
      continue;
    }
    // One character becomes three.
    size_t newLength = length + 2;
    if (newLength > size - 1) {
      newLength = size - 1;
      complete = false;
    }
    // Move text[i+1 .. length) to i+3, keeping what fits below newLength.
    for (size_t j = newLength; j-- > i + 3;) text[j] = text[j - 2];
    text[i] = u'%';
    text[i + 1] = u'2';
    text[i + 2] = u'0';
    text[newLength] = 0;
    length = newLength;
    // Stops on the '0', so the loop's own step goes on after the escape.
    i += 2;
  }
  return complete;
}
