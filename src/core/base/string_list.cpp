/*
 * Keeps strings in order, each with an optional object, and converts them to and from lines of
 * text, delimited text and name/value entries. Add, AddObject, AddStrings and the text loaders
 * meet in AddItem, which appends, or, while FSorted is set, asks Find for the place and applies
 * FDuplicates. Ordering and lookup by text go through CompareStrings, so whatever changes its rule
 * on a sorted list must sort again before the next binary search. The free functions at the end of
 * the line handling split and count lines by one shared rule for breaks.
 */
#include "core/base/string_list.h"

#include <algorithm>
#include <numeric>

#include "core/base/exceptions.h"
#include "core/base/format.h"

namespace taskelo {

// FSorted is still false here, so the items are appended as given, duplicates included.
TStringList::TStringList(std::initializer_list<String> items) {
  for (const auto& s : items) Add(s);
}

void TStringList::CheckIndex(int index) const {
  if (index < 0 || index >= Count()) throw EStringListError(Format(u"List index out of bounds (%d)", {index}));
}

const String& TStringList::Get(int index) const {
  CheckIndex(index);
  return FItems[static_cast<std::size_t>(index)].text;
}

void TStringList::Put(int index, const String& s) {
  // A text written in place could break the order Find's binary search relies on. PutObject needs
  // no such check, since the order depends on the text alone.
  if (FSorted) throw EStringListError(u"Operation not allowed on sorted list");
  CheckIndex(index);
  FItems[static_cast<std::size_t>(index)].text = s;
}

TObjectRef TStringList::GetObject(int index) const {
  CheckIndex(index);
  return FItems[static_cast<std::size_t>(index)].object;
}

void TStringList::PutObject(int index, TObjectRef obj) {
  CheckIndex(index);
  FItems[static_cast<std::size_t>(index)].object = std::move(obj);
}

int TStringList::CompareStrings(StringView a, StringView b) const {
  return FCaseSensitive ? CompareStr(a, b) : AnsiCompareText(a, b);
}

void TStringList::InsertItem(int index, const String& s, TObjectRef obj) {
  FItems.insert(FItems.begin() + index, Item{s, std::move(obj)});
}

// Answers where the entry is. An unsorted list appends and never looks at FDuplicates.
int TStringList::AddItem(const String& s, TObjectRef obj) {
  int index = Count();
  if (FSorted) {
    // Find leaves the insertion point in index even when it answers false. On a match, dupIgnore
    // answers the existing entry's index and drops obj, while dupAccept goes on to insert before
    // the first equal entry.
    if (Find(s, index)) {
      if (FDuplicates == dupIgnore) return index;
      if (FDuplicates == dupError) throw EStringListError(u"String list does not allow duplicates");
    }
  }
  InsertItem(index, s, std::move(obj));
  return index;
}

int TStringList::Add(const String& s) { return AddItem(s, nullptr); }
int TStringList::AddObject(const String& s, TObjectRef obj) { return AddItem(s, std::move(obj)); }

void TStringList::AddStrings(const TStringList& other) {
  // Adding to FItems while looping over it would invalidate the loop's iterators, so a list added
  // to itself is read from a copy.
  if (&other == this) {
    TStringList copy(other);
    AddStrings(copy);
    return;
  }
  for (const auto& item : other.FItems) AddItem(item.text, item.object);
}

void TStringList::Insert(int index, const String& s) { InsertObject(index, s, nullptr); }

void TStringList::InsertObject(int index, const String& s, TObjectRef obj) {
  if (FSorted) throw EStringListError(u"Operation not allowed on sorted list");
  if (index < 0 || index > Count()) throw EStringListError(Format(u"List index out of bounds (%d)", {index}));
  InsertItem(index, s, std::move(obj));
}

void TStringList::Delete(int index) {
  // Ignoring a bad index lets SetValue pass on the -1 of a name that was not found.
  if (index < 0 || index >= Count()) return;
  FItems.erase(FItems.begin() + index);
}

void TStringList::Exchange(int a, int b) {
  CheckIndex(a);
  CheckIndex(b);
  std::swap(FItems[static_cast<std::size_t>(a)], FItems[static_cast<std::size_t>(b)]);
}

// The target index counts in the list as it is after the removal: moving 0 to 2 in a, b, c gives
// b, c, a.
void TStringList::Move(int from, int to) {
  if (from == to) return;
  CheckIndex(from);
  CheckIndex(to);
  Item item = std::move(FItems[static_cast<std::size_t>(from)]);
  FItems.erase(FItems.begin() + from);
  FItems.insert(FItems.begin() + to, std::move(item));
}

void TStringList::Assign(const TStringList& other) {
  if (&other == this) return;
  FItems = other.FItems;
  FDelimiter = other.FDelimiter;
  FQuoteChar = other.FQuoteChar;
  FNameValueSeparator = other.FNameValueSeparator;
  FStrictDelimiter = other.FStrictDelimiter;
  FLineBreak = other.FLineBreak;
  FTrailingLineBreak = other.FTrailingLineBreak;
  // Sorted, Duplicates and CaseSensitive stay this list's own, as on the platform.
  if (FSorted) Sort();
}

int TStringList::IndexOf(StringView s) const {
  if (FSorted) {
    int index;
    return Find(s, index) ? index : -1;
  }
  for (int i = 0; i < Count(); ++i)
    if (CompareStrings(FItems[static_cast<std::size_t>(i)].text, s) == 0) return i;
  return -1;
}

// A linear search even when sorted, because the order is that of whole entries, not of names.
// Entries without the separator are passed over, and the first match wins.
int TStringList::IndexOfName(StringView name) const {
  for (int i = 0; i < Count(); ++i) {
    const String& t = FItems[static_cast<std::size_t>(i)].text;
    auto p = t.find(FNameValueSeparator);
    if (p != String::npos && CompareStrings(StringView(t).substr(0, p), name) == 0) return i;
  }
  return -1;
}

// Compares the pointers, not what they point to; a null obj finds the first entry that carries no
// object.
int TStringList::IndexOfObject(const TObjectRef& obj) const {
  for (int i = 0; i < Count(); ++i)
    if (FItems[static_cast<std::size_t>(i)].object == obj) return i;
  return -1;
}

bool TStringList::Find(StringView s, int& index) const {
  // IndexOf calls back here only for a sorted list, so the two do not recurse endlessly.
  if (!FSorted) {
    index = IndexOf(s);
    return index >= 0;
  }
  int lo = 0, hi = Count() - 1;
  bool found = false;
  while (lo <= hi) {
    int mid = (lo + hi) / 2;
    int c = CompareStrings(FItems[static_cast<std::size_t>(mid)].text, s);
    if (c < 0) {
      lo = mid + 1;
    } else {
      // After a match the search goes on to the left only under dupAccept, to reach the first of
      // several equal entries. In a, b, b, b, c a search for b tries 2, 0 and 1 and answers 1;
      // under the other settings lo = mid passes hi and the loop ends with 2.
      hi = mid - 1;
      if (c == 0) {
        found = true;
        if (FDuplicates != dupAccept) lo = mid;  // any match will do; stop here
      }
    }
  }
  index = lo;
  return found;
}

// Stable, so entries that compare equal keep their order. It does not set FSorted: later additions
// are still appended unless SetSorted is on.
void TStringList::Sort() {
  std::stable_sort(FItems.begin(), FItems.end(),
                   [this](const Item& a, const Item& b) { return CompareStrings(a.text, b.text) < 0; });
}

void TStringList::CustomSort(const std::function<int(const TStringList&, int, int)>& compare) {
  // The comparer sees indexes into this list, so sort a permutation and apply it.
  std::vector<int> order(FItems.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return compare(*this, a, b) < 0; });
  std::vector<Item> sortedItems;
  sortedItems.reserve(FItems.size());
  // Entries are moved only once the sort is finished, so the comparer always sees the list intact,
  // and one that throws leaves it unchanged.
  for (int i : order) sortedItems.push_back(std::move(FItems[static_cast<std::size_t>(i)]));
  FItems = std::move(sortedItems);
}

void TStringList::SetSorted(bool value) {
  if (value && !FSorted) Sort();
  FSorted = value;
}

void TStringList::SetCaseSensitive(bool value) {
  if (value == FCaseSensitive) return;
  FCaseSensitive = value;
  // The two case rules order entries differently, and a binary search over the old order could
  // miss entries.
  if (FSorted) Sort();
}

String TStringList::Names(int index) const {
  const String& t = Get(index);
  auto p = t.find(FNameValueSeparator);
  return p == String::npos ? String() : t.substr(0, p);
}

// Splits at the first separator: "a=b=c" has the name "a" and the value "b=c". Without a separator
// both name and value are empty.
String TStringList::ValueFromIndex(int index) const {
  const String& t = Get(index);
  auto p = t.find(FNameValueSeparator);
  return p == String::npos ? String() : t.substr(p + 1);
}

void TStringList::SetValueFromIndex(int index, const String& value) {
  if (value.empty()) {
    Delete(index);
    return;
  }
  // Names also checks the index, which the direct write below relies on.
  String name = Names(index);
  FItems[static_cast<std::size_t>(index)].text = name + FNameValueSeparator + value;
}

// An absent name and an empty value both answer the empty text; IndexOfName tells them apart.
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
  String entry = String(name) + FNameValueSeparator + value;
  if (i < 0) {
    Add(entry);
  } else if (FSorted) {
    // The new text may sort elsewhere, so the entry is taken out and added again.
    Delete(i);
    Add(entry);
  } else {
    FItems[static_cast<std::size_t>(i)].text = entry;
  }
}

String TStringList::Text() const {
  String out;
  for (std::size_t i = 0; i < FItems.size(); ++i) {
    out += FItems[i].text;
    if (FTrailingLineBreak || i + 1 < FItems.size()) out += FLineBreak;
  }
  return out;
}

// The views point into text, which must outlive them. A final break opens no further line:
// "a\r\n\r\nb\n" gives "a", "" and "b", and an empty text gives none.
std::vector<StringView> SplitLineViews(StringView text) {
  std::vector<StringView> lines;
  std::size_t start = 0;
  const std::size_t n = text.size();
  for (std::size_t i = 0; i < n; ++i) {
    char16_t c = text[i];
    if (c == u'\r' || c == u'\n') {
      lines.push_back(text.substr(start, i - start));
      if (c == u'\r' && i + 1 < n && text[i + 1] == u'\n') ++i;
      start = i + 1;
    }
  }
  if (start < n) lines.push_back(text.substr(start));
  return lines;
}

std::vector<String> SplitLines(StringView text) {
  const std::vector<StringView> views = SplitLineViews(text);
  return std::vector<String>(views.begin(), views.end());
}

int LinesTaken(StringView text) {
  int lines = 1;
  // CR LF counts once, at its LF; a CR counts by itself only when no LF follows.
  for (std::size_t i = 0; i < text.size(); ++i)
    if (text[i] == u'\n' || (text[i] == u'\r' && (i + 1 == text.size() || text[i + 1] != u'\n'))) ++lines;
  return lines;
}

int AuthorLine(int line, int headerLines, int bodyLines) {
  return std::clamp(line - headerLines, 1, std::max(bodyLines, 1));
}

std::vector<String> SplitAtLineBreaks(StringView text) {
  std::vector<String> lines = SplitLines(text);
  if (text.empty() || text.back() == u'\r' || text.back() == u'\n') lines.emplace_back();
  return lines;
}

void TStringList::SetText(StringView text) {
  Clear();
  // Going through Add means a sorted list orders the lines and applies FDuplicates to them.
  for (auto& line : SplitLines(text)) Add(line);
}

String TStringList::QuoteIfNeeded(const String& s, bool comma) const {
  bool needs = false;
  for (char16_t c : s) {
    // Without FStrictDelimiter blanks separate entries on reading, so an entry holding one must be
    // quoted. QuotedStr doubles inner quotes, which SetDelimited turns back into one.
    if (c == FQuoteChar || c == FDelimiter || (comma && c == u',') || (!FStrictDelimiter && c <= u' ')) {
      needs = true;
      break;
    }
  }
  if (!needs) return s;
  return QuotedStr(s, FQuoteChar);
}

String TStringList::Delimited(char16_t delimiter, bool comma) const {
  // A lone empty entry is written as two quotes so that it reads back as one entry.
  if (FItems.size() == 1 && FItems[0].text.empty()) return String(2, FQuoteChar);
  String out;
  for (std::size_t i = 0; i < FItems.size(); ++i) {
    if (i) out += delimiter;
    out += QuoteIfNeeded(FItems[i].text, comma);
  }
  return out;
}

String TStringList::CommaText() const {
  // CommaText always uses "," and '"' whatever the list's delimiter settings are.
  TStringList copy;
  // Only the items are taken over; the fresh list's default settings do the rest.
  copy.FItems = FItems;
  return copy.Delimited(u',', true);
}

void TStringList::SetCommaText(StringView text) { SetDelimited(text, u',', false); }

String TStringList::DelimitedText() const { return Delimited(FDelimiter, false); }

void TStringList::SetDelimitedText(StringView text) { SetDelimited(text, FDelimiter, FStrictDelimiter); }

// Unless strict, blanks separate entries as the delimiter does: "a b,,c" gives "a", "b", "" and
// "c". When strict, only the delimiter ends an unquoted entry and blanks are kept.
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
    if (text[i] == FQuoteChar) {
      ++i;
      // A doubled quote stands for one and a single quote closes the entry; if none closes it, the
      // entry runs to the end of the text.
      while (i < n) {
        if (text[i] == FQuoteChar) {
          if (i + 1 < n && text[i + 1] == FQuoteChar) {
            item += FQuoteChar;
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
  out.reserve(FItems.size());
  for (const auto& item : FItems) out.push_back(item.text);
  return out;
}

// Compares texts exactly, whatever the list's case rule; objects and settings do not count.
bool TStringList::Equals(const TStringList& other) const {
  if (Count() != other.Count()) return false;
  for (std::size_t i = 0; i < FItems.size(); ++i)
    if (FItems[i].text != other.FItems[i].text) return false;
  return true;
}

}  // namespace taskelo
