/*
 * Keeps an ordered list of texts, each with an optional object, and converts it to and from line
 * text, delimited text and name=value entries. Entries added by Add, AddObject, AddStrings or the
 * text parsers pass through AddItem, which picks the position and applies the duplicates rule when
 * the list is sorted. Find's binary search depends on the items being ordered by CompareStrings,
 * so a change of sorting or case mode sorts again. Name lookups scan from the front and split at
 * the first separator.
 */
#include "core/foundation/string_list.h"

#include <algorithm>
#include <numeric>

#include "core/foundation/exceptions.h"
#include "core/foundation/format.h"

namespace taskelo {

TStringList::TStringList(std::initializer_list<String> items) {
  for (const auto& s : items) Add(s);
}

void TStringList::CheckIndex(int index) const {
  if (index < 0 || index >= Count()) throw EStringListError(Format(u"List index out of bounds (%d)", {index}));
}

const String& TStringList::Get(int index) const {
  CheckIndex(index);
  return items_[static_cast<std::size_t>(index)].text;
}

void TStringList::Put(int index, const String& s) {
  // A text written in place could break the order that Find relies on. PutObject has no such check
  // because objects play no part in the order.
  if (sorted_) throw EStringListError(u"Operation not allowed on sorted list");
  CheckIndex(index);
  items_[static_cast<std::size_t>(index)].text = s;
}

TObjectRef TStringList::GetObject(int index) const {
  CheckIndex(index);
  return items_[static_cast<std::size_t>(index)].object;
}

void TStringList::PutObject(int index, TObjectRef obj) {
  CheckIndex(index);
  items_[static_cast<std::size_t>(index)].object = std::move(obj);
}

int TStringList::CompareStrings(StringView a, StringView b) const {
  return case_sensitive_ ? CompareStr(a, b) : AnsiCompareText(a, b);
}

void TStringList::InsertItem(int index, const String& s, TObjectRef obj) {
  items_.insert(items_.begin() + index, Item{s, std::move(obj)});
}

// An unsorted list appends and never looks at the duplicates setting. In a sorted list Find
// supplies the insertion position even when the text is absent; with dupIgnore the index of the
// existing entry is returned and the new object is not stored.
int TStringList::AddItem(const String& s, TObjectRef obj) {
  int index = Count();
  if (sorted_) {
    if (Find(s, index)) {
      if (duplicates_ == dupIgnore) return index;
      if (duplicates_ == dupError) throw EStringListError(u"String list does not allow duplicates");
    }
  }
  InsertItem(index, s, std::move(obj));
  return index;
}

int TStringList::Add(const String& s) { return AddItem(s, nullptr); }
int TStringList::AddObject(const String& s, TObjectRef obj) { return AddItem(s, std::move(obj)); }

void TStringList::AddStrings(const TStringList& other) {
  // Adding to items_ while looping over it would invalidate the loop's iterators, so a list added
  // to itself is read from a copy.
  if (&other == this) {
    TStringList copy(other);
    AddStrings(copy);
    return;
  }
  for (const auto& item : other.items_) AddItem(item.text, item.object);
}

void TStringList::Insert(int index, const String& s) { InsertObject(index, s, nullptr); }

void TStringList::InsertObject(int index, const String& s, TObjectRef obj) {
  if (sorted_) throw EStringListError(u"Operation not allowed on sorted list");
  // An index equal to Count() is valid here and appends.
  if (index < 0 || index > Count()) throw EStringListError(Format(u"List index out of bounds (%d)", {index}));
  InsertItem(index, s, std::move(obj));
}

void TStringList::Delete(int index) {
  // An index out of range is ignored rather than raised; SetValue relies on this when it passes -1
  // for a name that is not there.
  if (index < 0 || index >= Count()) return;
  items_.erase(items_.begin() + index);
}

void TStringList::Exchange(int a, int b) {
  CheckIndex(a);
  CheckIndex(b);
  std::swap(items_[static_cast<std::size_t>(a)], items_[static_cast<std::size_t>(b)]);
}

// The target index counts after the removal: with A, B, C, Move(0, 2) first leaves B, C and then
// inserts at 2, giving B, C, A.
void TStringList::Move(int from, int to) {
  if (from == to) return;
  CheckIndex(from);
  CheckIndex(to);
  Item item = std::move(items_[static_cast<std::size_t>(from)]);
  items_.erase(items_.begin() + from);
  items_.insert(items_.begin() + to, std::move(item));
}

void TStringList::Assign(const TStringList& other) {
  if (&other == this) return;
  items_ = other.items_;
  delimiter_ = other.delimiter_;
  quote_char_ = other.quote_char_;
  name_value_separator_ = other.name_value_separator_;
  strict_delimiter_ = other.strict_delimiter_;
  line_break_ = other.line_break_;
  trailing_line_break_ = other.trailing_line_break_;
  // Sorted, Duplicates and CaseSensitive stay this list's own, as on the platform.
  if (sorted_) Sort();
}

int TStringList::IndexOf(StringView s) const {
  if (sorted_) {
    int index;
    return Find(s, index) ? index : -1;
  }
  for (int i = 0; i < Count(); ++i)
    if (CompareStrings(items_[static_cast<std::size_t>(i)].text, s) == 0) return i;
  return -1;
}

// Scans even a sorted list, since the order covers whole entries and not names alone. Entries
// without a separator never match, and the first match wins.
int TStringList::IndexOfName(StringView name) const {
  for (int i = 0; i < Count(); ++i) {
    const String& t = items_[static_cast<std::size_t>(i)].text;
    auto p = t.find(name_value_separator_);
    if (p != String::npos && CompareStrings(StringView(t).substr(0, p), name) == 0) return i;
  }
  return -1;
}

int TStringList::IndexOfObject(const TObjectRef& obj) const {
  for (int i = 0; i < Count(); ++i)
    if (items_[static_cast<std::size_t>(i)].object == obj) return i;
  return -1;
}

// On an unsorted list a miss gives index -1; on a sorted one it gives the place where s belongs.
// With A, C and a search for B, mid 0 moves lo to 1, mid 1 moves hi to 0, and index becomes 1.
bool TStringList::Find(StringView s, int& index) const {
  if (!sorted_) {
    index = IndexOf(s);
    return index >= 0;
  }
  int lo = 0, hi = Count() - 1;
  bool found = false;
  while (lo <= hi) {
    int mid = (lo + hi) / 2;
    int c = CompareStrings(items_[static_cast<std::size_t>(mid)].text, s);
    if (c < 0) {
      lo = mid + 1;
    } else {
      hi = mid - 1;
      if (c == 0) {
        found = true;
        // Since hi is already mid - 1, this ends the loop with index at the match. Under dupAccept
        // the search goes on to the left instead, so index ends at the first of the equal entries.
        if (duplicates_ != dupAccept) lo = mid;  // any match will do; stop here
      }
    }
  }
  index = lo;
  return found;
}

// The sort is stable: entries that compare equal, such as two differing only in case, keep their
// relative order.
void TStringList::Sort() {
  std::stable_sort(items_.begin(), items_.end(),
                   [this](const Item& a, const Item& b) { return CompareStrings(a.text, b.text) < 0; });
}

void TStringList::CustomSort(const std::function<int(const TStringList&, int, int)>& compare) {
  // The comparer sees indexes into this list, so sort a permutation and apply it.
  std::vector<int> order(items_.size());
  std::iota(order.begin(), order.end(), 0);
  // No item moves until all comparisons are done, so the indexes passed to the comparer stay
  // valid. For c, a, b in ascending order the permutation becomes 1, 2, 0.
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return compare(*this, a, b) < 0; });
  std::vector<Item> sortedItems;
  sortedItems.reserve(items_.size());
  for (int i : order) sortedItems.push_back(std::move(items_[static_cast<std::size_t>(i)]));
  items_ = std::move(sortedItems);
}

void TStringList::SetSorted(bool value) {
  if (value && !sorted_) Sort();
  sorted_ = value;
}

void TStringList::SetCaseSensitive(bool value) {
  if (value == case_sensitive_) return;
  case_sensitive_ = value;
  // The case mode changes what CompareStrings returns, so the old order may no longer suit the
  // binary search.
  if (sorted_) Sort();
}

String TStringList::Names(int index) const {
  const String& t = Get(index);
  auto p = t.find(name_value_separator_);
  return p == String::npos ? String() : t.substr(0, p);
}

// Only the first separator splits, so with "=" the entry "k=a=b" has the value "a=b". An entry
// without a separator yields an empty value.
String TStringList::ValueFromIndex(int index) const {
  const String& t = Get(index);
  auto p = t.find(name_value_separator_);
  return p == String::npos ? String() : t.substr(p + 1);
}

void TStringList::SetValueFromIndex(int index, const String& value) {
  if (value.empty()) {
    Delete(index);
    return;
  }
  // Names also checks the index, which the unchecked access below needs.
  String name = Names(index);
  items_[static_cast<std::size_t>(index)].text = name + name_value_separator_ + value;
}

String TStringList::Values(StringView name) const {
  int i = IndexOfName(name);
  return i < 0 ? String() : ValueFromIndex(i);
}

void TStringList::SetValue(StringView name, const String& value) {
  int i = IndexOfName(name);
  if (value.empty()) {
    Delete(i);
    return;
  }
  String entry = String(name) + name_value_separator_ + value;
  if (i < 0) {
    Add(entry);
  } else if (sorted_) {
    // A new value can change where the entry sorts, so it is removed and added again rather than
    // overwritten.
    Delete(i);
    Add(entry);
  } else {
    items_[static_cast<std::size_t>(i)].text = entry;
  }
}

String TStringList::Text() const {
  String out;
  for (std::size_t i = 0; i < items_.size(); ++i) {
    out += items_[i].text;
    if (trailing_line_break_ || i + 1 < items_.size()) out += line_break_;
  }
  return out;
}

// Accepts CR, LF and CR LF as one break each. Blank lines are kept, but a final break opens no
// further line: "a\n\nb\n" gives "a", "" and "b".
std::vector<String> SplitLines(StringView text) {
  std::vector<String> lines;
  std::size_t start = 0;
  const std::size_t n = text.size();
  for (std::size_t i = 0; i < n; ++i) {
    char16_t c = text[i];
    if (c == u'\r' || c == u'\n') {
      lines.emplace_back(text.substr(start, i - start));
      if (c == u'\r' && i + 1 < n && text[i + 1] == u'\n') ++i;
      start = i + 1;
    }
  }
  if (start < n) lines.emplace_back(text.substr(start));
  return lines;
}

std::vector<String> SplitAtLineBreaks(StringView text) {
  std::vector<String> lines = SplitLines(text);
  // Here a final break does open an empty last line, and empty text counts as one empty line, so
  // the result has at least one element.
  if (text.empty() || text.back() == u'\r' || text.back() == u'\n') lines.emplace_back();
  return lines;
}

void TStringList::SetText(StringView text) {
  Clear();
  for (auto& line : SplitLines(text)) Add(line);
}

String TStringList::QuoteIfNeeded(const String& s, bool comma) const {
  bool needs = false;
  for (char16_t c : s) {
    // Without strict mode the parser treats blanks and control characters as separators, so
    // entries containing them need quotes too.
    if (c == quote_char_ || c == delimiter_ || (comma && c == u',') || (!strict_delimiter_ && c <= u' ')) {
      needs = true;
      break;
    }
  }
  if (!needs) return s;
  return QuotedStr(s, quote_char_);
}

String TStringList::Delimited(char16_t delimiter, bool comma) const {
  // A lone empty entry is written as two quotes so that it reads back as one entry.
  if (items_.size() == 1 && items_[0].text.empty()) return String(2, quote_char_);
  String out;
  for (std::size_t i = 0; i < items_.size(); ++i) {
    if (i) out += delimiter;
    out += QuoteIfNeeded(items_[i].text, comma);
  }
  return out;
}

String TStringList::CommaText() const {
  // CommaText always uses "," and '"' whatever the list's delimiter settings are.
  TStringList copy;
  // The items are copied directly rather than through Add, which keeps their order and duplicates
  // as they are.
  copy.items_ = items_;
  return copy.Delimited(u',', true);
}

void TStringList::SetCommaText(StringView text) { SetDelimited(text, u',', false); }

String TStringList::DelimitedText() const { return Delimited(delimiter_, false); }

void TStringList::SetDelimitedText(StringView text) { SetDelimited(text, delimiter_, strict_delimiter_); }

// Without strict mode blanks separate entries as well: "a b,c" gives three. Two delimiters in a
// row give an empty entry, while empty text gives none.
void TStringList::SetDelimited(StringView text, char16_t delimiter, bool strict) {
  Clear();
  const std::size_t n = text.size();
  std::size_t i = 0;
  auto skipBlanks = [&] {
    if (!strict)
      while (i < n && text[i] <= u' ') ++i;  // U+0000 included: it also ends an entry
  };
  skipBlanks();
  while (i < n) {
    String item;
    if (text[i] == quote_char_) {
      ++i;
      while (i < n) {
        if (text[i] == quote_char_) {
          // A doubled quote inside quotes stands for one quote character. If the closing quote is
          // absent, the entry runs to the end of the text.
          if (i + 1 < n && text[i + 1] == quote_char_) {
            item += quote_char_;
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        item += text[i++];
      }
      // Text after a closing quote up to the delimiter belongs to the same entry.
      while (i < n && text[i] != delimiter && (strict || text[i] > u' ')) item += text[i++];
    } else {
      while (i < n && text[i] != delimiter && (strict || text[i] > u' ')) item += text[i++];
    }
    Add(item);
    skipBlanks();
    if (i < n && text[i] == delimiter) {
      ++i;
      skipBlanks();
      if (i >= n) Add(String());  // a trailing delimiter ends with an empty entry
    }
  }
}

std::vector<String> TStringList::ToVector() const {
  std::vector<String> out;
  out.reserve(items_.size());
  for (const auto& item : items_) out.push_back(item.text);
  return out;
}

// Compares texts exactly and in order, whatever the case setting; objects and list settings are
// not compared.
bool TStringList::Equals(const TStringList& other) const {
  if (Count() != other.Count()) return false;
  for (std::size_t i = 0; i < items_.size(); ++i)
    if (items_[i].text != other.items_[i].text) return false;
  return true;
}

}  // namespace taskelo
