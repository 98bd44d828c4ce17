/*
 * Orders texts by walking both in step, one run of digits or non-digits at a time, until
 * CompareRuns finds a difference or a text ends; numbers are compared as digit strings, so a long
 * one cannot overflow an integer.
 */
#include "core/base/text/natural_sort.h"

namespace taskelo {

namespace {

bool IsDigit(char16_t c) noexcept { return c >= u'0' && c <= u'9'; }

StringView UpToNul(StringView s) noexcept {
  const std::size_t p = s.find(u'\0');
  return p == StringView::npos ? s : s.substr(0, p);
}

// The run starting at i.
StringView NextRun(StringView s, std::size_t i) noexcept {
  const bool digits = IsDigit(s[i]);
  std::size_t j = i + 1;
  while (j < s.size() && IsDigit(s[j]) == digits) ++j;
  return s.substr(i, j - i);
}

StringView DropLeadingZeros(StringView s) noexcept {
  std::size_t k = 0;
  while (k < s.size() && s[k] == u'0') ++k;
  return s.substr(k);
}

int CompareRuns(StringView a, StringView b) noexcept {
  const bool da = IsDigit(a[0]), db = IsDigit(b[0]);
  if (da && db) {
    // "007" and "7" both trim to "7", so the length difference 1 - 3 = -2 puts "007" first.
    const int zerosOrder = static_cast<int>(b.size()) - static_cast<int>(a.size());
    const StringView ta = DropLeadingZeros(a), tb = DropLeadingZeros(b);
    // Without leading zeros, the longer digit string is the larger number: "10" is above "9".
    if (ta.size() != tb.size()) return static_cast<int>(ta.size()) - static_cast<int>(tb.size());
    const int c = ta.compare(tb);
    if (c != 0) return c;
    return zerosOrder;
  }
  if (da) return -1;
  if (db) return 1;
  const std::size_t n = a.size() < b.size() ? a.size() : b.size();
  for (std::size_t k = 0; k < n; ++k) {
    const char16_t x = AsciiUpper(a[k]), y = AsciiUpper(b[k]);
    if (x != y) return x < y ? -1 : 1;
  }
  return static_cast<int>(a.size()) - static_cast<int>(b.size());
}

}  // namespace

int XPSortCompareStrings(StringView first, StringView second) noexcept {
  first = UpToNul(first);
  second = UpToNul(second);
  std::size_t i = 0, j = 0;
  for (;;) {
    // The text that still has runs left sorts first, so "a1" comes before "a".
    if (i >= first.size()) return j >= second.size() ? 0 : 1;
    if (j >= second.size()) return -1;
    const StringView a = NextRun(first, i), b = NextRun(second, j);
    const int c = CompareRuns(a, b);
    if (c != 0) return c;
    i += a.size();
    j += b.size();
  }
}

}  // namespace taskelo
