// Chapters of the open media: chapter n (1..99) is the tag 'CT' + n in
// hexadecimal holding "h:m:s" or "h:m:s.ms", named by the tag 'CN' + n.
#include <algorithm>
#include <climits>
#include <cstring>

#include "engine/graph/param_value.h"
#include "engine/player/player_internal.h"
#include "engine/tags/tag.h"
#include "framework/runtime/muldiv.h"
#include "framework/text/format.h"

namespace {

// The chapter times are not cached: each request reads them from the tags again, and the Chapter_
// functions work on that list alone. Element i of the list is chapter i + 1, so the numbers handed
// out start at 1. Setting a chapter or stepping to one ends in Player_RequestSeek, so the rules
// for a held slider apply here too.
constexpr Tick kNearLimit = 10 * TICKSPERSEC;  // a chapter is never near from further away

// The times of chapters 1.. while they exist.
std::vector<Tick> ChapterTimes(PlayerCore* c) {
  // The first missing or unreadable time ends the list, which keeps index and number in step: with
  // chapters 1, 2 and 4 tagged, only two are known.
  std::vector<Tick> times;
  char16_t text[MAXPATH];
  for (int32_t n = 1; n <= PLAYER_MAX_CHAPTERS; ++n) {
    Tick t = 0;
    if (!Player_ReadTag(Player_Node(c), Tag_ChapterId(TAG_CHAPTER_TIME, n), -1, text, MAXPATH) ||
        !Chapter_ParseTime(text, &t))
      break;
    times.push_back(t);
  }
  return times;
}

bool Near(const std::vector<Tick>& times, size_t i, Tick position) {
  if (i == 0) return false;
  // A 32nd of the gap before the chapter, capped: starts at 0 s and 160 s give 5 s, and gaps above
  // 320 s give 10 s.
  const Tick limit = std::min<Tick>((times[i] - times[i - 1]) / 32, kNearLimit);
  return std::abs(int64_t{times[i]} - position) < limit;
}

}  // namespace

bool Chapter_ParseTime(const char16_t* text, Tick* out) {
  int32_t h = 0, m = 0, s = 0, ms = 0;
  if (Fmt_Scan(text, u"%d:%d:%d.%d", &h, &m, &s, &ms) < 3) return false;
  // In 64 bits: three hours are more milliseconds x 16384 than 32 bits hold.
  const int64_t millis = int64_t{h} * 3600000 + int64_t{m} * 60000 + int64_t{s} * 1000 + ms;
  // "0:01:30.500" is 90500 ms and, at 16384 ticks a second, 1482752 ticks.
  const int64_t ticks = MulDiv64(millis, TICKSPERSEC, 1000);
  if (ticks < 0 || ticks > INT32_MAX) return false;
  *out = static_cast<Tick>(ticks);
  return true;
}

// A position before the first start still counts as chapter 1. With starts at 0, 160 and 400 s,
// 200 s lies in chapter 2.
int32_t Chapter_Number(const std::vector<Tick>& times, Tick position) {
  if (position < 0 || times.empty()) return -1;
  int32_t number = 1;
  while (static_cast<size_t>(number) < times.size() && times[number] <= position) ++number;
  return number;
}

// Answers 0 when there is nothing to step to. With starts at 0, 160 and 400 s, forward from 157 s
// skips the near 160 and answers 3; back from 163 s answers 1, but back from 170 s answers 2.
int32_t Chapter_Step(const std::vector<Tick>& times, Tick position, int32_t step) {
  if (step > 0) {
    for (size_t i = 0; i < times.size(); ++i)
      if (times[i] > position && !Near(times, i, position)) return static_cast<int32_t>(i) + 1;
  } else {
    for (size_t i = times.size(); i-- > 0;)
      if (times[i] < position && !Near(times, i, position)) return static_cast<int32_t>(i) + 1;
  }
  return 0;
}

int32_t Player_GetChapter(PlayerCore* c) { return Chapter_Number(ChapterTimes(c), Player_GetPosition(c, nullptr)); }

ErrorCode Player_SetChapter(PlayerCore* c, int32_t number) {
  const std::vector<Tick> times = ChapterTimes(c);
  if (number < 1 || static_cast<size_t>(number) > times.size()) return ERR_INVALID_DATA;
  const ErrorCode e = Player_RequestSeek(c, times[static_cast<size_t>(number) - 1], nullptr, true);
  Player_Notify(c, PLAYER_CHAPTER);
  return e;
}

bool Player_StepChapter(PlayerCore* c, int32_t step) {
  const Tick position = Player_GetPosition(c, nullptr);
  if (position < 0) return false;
  const int32_t number = Chapter_Step(ChapterTimes(c), position, step);
  return number > 0 && Player_SetChapter(c, number) == ERR_NONE;
}

ErrorCode Player_GetChapterList(PlayerCore* c, uint32_t query, void* out, size_t size) {
  const std::vector<Tick> times = ChapterTimes(c);
  if (query == PARAM_HAS_CHOICES) return Param_WriteValue(out, size, static_cast<int32_t>(!times.empty()));
  if (!out || size != sizeof(EnumList)) return ERR_INVALID_DATA;
  EnumList list{};
  list.ElementSize = sizeof(int32_t);
  Array_InitOn(&list.Texts, nullptr);
  Array_InitOn(&list.Values, nullptr);
  char16_t name[MAXPATH];
  for (int32_t n = 1; static_cast<size_t>(n) <= times.size(); ++n) {
    if (!Player_ReadTag(Player_Node(c), Tag_ChapterId(TAG_CHAPTER_NAME, n), -1, name, MAXPATH) || !name[0])
      Fmt_Print(name, MAXPATH, u"%d", n);
    if (!Array_Append(&list.Values, &n, sizeof(n), 0) ||
        !Array_Append(&list.Texts, name, (std::char_traits<char16_t>::length(name) + 1) * sizeof(char16_t), 0)) {
      EnumList_Free(&list);
      return ERR_OUT_OF_MEMORY;
    }
  }
  // The plain copy hands both arrays to the caller, so they are not freed here; the error path
  // above frees them and leaves out untouched.
  std::memcpy(out, &list, sizeof(list));
  return ERR_NONE;
}
