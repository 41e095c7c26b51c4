// Showing the benchmark's figures: numbers with thousands separators, medians over the runs,
// and the table of targets (aligned by characters, not bytes, as it holds "≥" and "×").
#include "bench/report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace bench {

namespace {

// The number of characters in the UTF-8 text `text`.
size_t Width(const std::string& text) {
  // Counts every byte that is not a UTF-8 continuation byte (10xxxxxx), so "≤ 1.3×" is 9 bytes but
  // 6 characters.
  size_t width = 0;
  for (unsigned char c : text)
    width += (c & 0xC0) != 0x80;
  return width;
}

std::string Padded(const std::string& text, size_t width) {
  size_t have = Width(text);
  // Text already as wide as `width` or wider comes back unchanged and is never cut.
  return have >= width ? text : text + std::string(width - have, ' ');
}

}  // namespace

std::string Number(double value, int decimals) {
  char text[64];
  // The magnitude is formatted alone and the sign is put back at the end, so the comma placement
  // ignores the minus: -1234 gives "-1,234".
  std::snprintf(text, sizeof(text), "%.*f", decimals, std::fabs(value));
  std::string digits = text;
  size_t point = digits.find('.');
  size_t whole = point == std::string::npos ? digits.size() : point;
  // Commas go in from the right of the whole part leftwards, so an insertion never shifts a
  // position still to be used: "1234567.5" becomes "1234,567.5", then "1,234,567.5", and the loop
  // stops at 1.
  for (size_t at = whole; at > 3; at -= 3)
    digits.insert(at - 3, ",");
  return (value < 0 ? "-" : "") + digits;
}

void Figures::Add(const std::string& name, double value, int decimals) {
  // map::insert leaves an existing entry alone; its bool says the name is new, which keeps names_
  // in first-added order.
  auto inserted = values_.insert({name, Values()});
  if (inserted.second)
    names_.push_back(name);
  inserted.first->second.values.push_back(value);
  // The decimals of the latest Add for a name are the ones shown.
  inserted.first->second.decimals = decimals;
}

double Figures::Median(const std::string& name) const {
  auto found = values_.find(name);
  if (found == values_.end() || found->second.values.empty())
    return 0;
  // A copy is sorted, so the stored values keep the order of the runs; for example, 3, 1, 2, 5
  // sorts to 1, 2, 3, 5, middle is 2, and the median is (2 + 3) / 2 = 2.5.
  std::vector<double> sorted = found->second.values;
  std::sort(sorted.begin(), sorted.end());
  size_t middle = sorted.size() / 2;
  return sorted.size() % 2 == 1 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
}

std::string Figures::Show(const std::string& name) const {
  auto found = values_.find(name);
  if (found == values_.end())
    return "";
  int decimals = found->second.decimals;
  const std::vector<double>& values = found->second.values;
  std::string shown = Number(Median(name), decimals);
  if (values.size() > 1) {
    auto range = std::minmax_element(values.begin(), values.end());
    shown += " (" + Number(*range.first, decimals) + "–" + Number(*range.second, decimals) + ")";
  }
  return shown;
}

void PrintTargetTable(const std::string& heading, const std::vector<TargetRow>& rows,
                      const std::string& floorHeading) {
  // A heading row goes first so the column widths count the headings; its `met` is never printed.
  std::vector<TargetRow> all = {{"", "target", "measured", floorHeading, "ratio", false}};
  all.insert(all.end(), rows.begin(), rows.end());
  size_t widths[5] = {0, 0, 0, 0, 0};
  for (const TargetRow& row : all) {
    const std::string* cells[5] = {&row.what, &row.target, &row.measured, &row.floor, &row.ratio};
    for (int i = 0; i < 5; ++i)
      widths[i] = std::max(widths[i], Width(*cells[i]));
  }
  std::printf("\n%s\n", heading.c_str());
  for (size_t n = 0; n < all.size(); ++n) {
    const TargetRow& row = all[n];
    std::string line = "  " + Padded(row.what, widths[0]) + "  " + Padded(row.target, widths[1]) +
                       "  " + Padded(row.measured, widths[2]) + "  " +
                       Padded(row.floor, widths[3]) + "  " + Padded(row.ratio, widths[4]) + "  " +
                       (n == 0    ? ""
                        : row.met ? "met"
                                  : "not met");
    std::printf("%s\n", line.c_str());
  }
}

}  // namespace bench
