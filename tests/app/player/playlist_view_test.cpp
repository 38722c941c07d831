// The playlist view's edits on a list of named rows: which rows delete,
// crop, move up, move down and sort act on (the checked ones, else the
// current one), the order left, and the row that stays current.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "app/player/playlist_view.h"

namespace {

// Rows named by one character each (the name is the URL); checks lists the
// numbers of the checked rows.
class Rows : public PlaylistRows {
 public:
  Rows(const std::string& names, const std::string& checks) {
    for (size_t i = 0; i < names.size(); ++i) items_.push_back({names[i], checks.find(char('0' + i)) != std::string::npos});
  }
  int32_t Count() override { return static_cast<int32_t>(items_.size()); }
  bool Checked(int32_t row) override { return items_.at(static_cast<size_t>(row)).Checked; }
  void Swap(int32_t a, int32_t b) override {
    ASSERT_EQ(std::abs(a - b), 1) << "only neighbours are swapped";
    std::swap(items_.at(static_cast<size_t>(a)), items_.at(static_cast<size_t>(b)));
  }
  bool Url(int32_t row, std::u16string* out) override {
    *out = std::u16string(1, static_cast<char16_t>(items_.at(static_cast<size_t>(row)).Name));
    return true;
  }
  void Truncate(int32_t count) override { items_.resize(static_cast<size_t>(count)); }
  std::string Names() const {
    std::string s;
    for (const Item& i : items_) s += i.Name;
    return s;
  }

 private:
  struct Item {
    char Name;
    bool Checked;
  };
  std::vector<Item> items_;
};

enum class Op { kDelete, kCrop, kUp, kDown, kSort };

TEST(PlaylistViewTest, EditsActOnTheCheckedRowsElseTheCurrentOne) {
  const struct {
    const char* What;
    Op Edit;
    const char* Names;
    const char* Checked;  // row numbers
    int32_t Current;
    const char* Left;
    int32_t CurrentAfter;
  } cases[] = {
      {"delete, nothing checked", Op::kDelete, "abcdef", "", 2, "abdef", 2},
      {"delete the last row, nothing checked", Op::kDelete, "abcdef", "", 5, "abcde", 4},
      {"delete rows 2 and 5 of 6", Op::kDelete, "abcdef", "25", 4, "abde", 3},
      {"delete every row", Op::kDelete, "abc", "012", 1, "", -1},
      {"crop rows 0 and 1", Op::kCrop, "abcdef", "01", 3, "ab", 1},
      {"crop, nothing checked", Op::kCrop, "abcdef", "", 3, "d", 0},
      {"move down the checked last row", Op::kDown, "abcdef", "5", 5, "abcdef", 5},
      {"move down rows 1 and 2", Op::kDown, "abcdef", "12", 0, "adbcef", 0},
      {"move up rows 1 and 2", Op::kUp, "abcdef", "12", 0, "bcadef", 2},
      {"move up the current row", Op::kUp, "abcdef", "", 3, "abdcef", 2},
      {"move up the first row", Op::kUp, "abc", "0", 0, "abc", 0},
      {"sort b, A, c", Op::kSort, "bAc", "", 0, "Abc", 1},
      {"sort a sorted list", Op::kSort, "aBc", "", 2, "aBc", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    Rows rows(c.Names, c.Checked);
    int32_t current = -2;
    switch (c.Edit) {
      case Op::kDelete: current = PlaylistEdit_Remove(&rows, c.Current, false); break;
      case Op::kCrop: current = PlaylistEdit_Remove(&rows, c.Current, true); break;
      case Op::kUp: current = PlaylistEdit_MoveUp(&rows, c.Current); break;
      case Op::kDown: current = PlaylistEdit_MoveDown(&rows, c.Current); break;
      case Op::kSort: current = PlaylistEdit_Sort(&rows, c.Current); break;
    }
    EXPECT_EQ(rows.Names(), c.Left);
    EXPECT_EQ(current, c.CurrentAfter);
  }
}

}  // namespace
