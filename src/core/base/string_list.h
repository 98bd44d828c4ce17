// TStringList: the string list every unit uses, with the platform list's semantics.
//
// - Case-insensitive by default (full Unicode case folding); CaseSensitive switches to ordinal.
// - Sorted keeps entries ordered and makes Add insert in place; Duplicates decides what Add does
//   with an entry already present (ignore, accept, or raise "String list does not allow duplicates").
// - Name=Value entries: Names, Values, ValueFromIndex, IndexOfName.
// - Text joins the entries with CR LF, each entry followed by a line break; setting Text splits
//   on CR LF, LF or CR. CommaText/DelimitedText quote entries with the QuoteChar.
// - Each entry may carry an object (a shared pointer of any type).
// - Delete outside 0..Count-1 does nothing; reading or writing outside raises
//   "List index out of bounds (%d)".
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "core/base/strings.h"

namespace taskelo {

enum TDuplicates { dupIgnore, dupAccept, dupError };

using TObjectRef = std::shared_ptr<void>;

class TStringList {
 public:
  TStringList() = default;
  virtual ~TStringList() = default;
  TStringList(const TStringList&) = default;
  TStringList& operator=(const TStringList&) = default;
  TStringList(std::initializer_list<String> items);

  int Count() const noexcept { return static_cast<int>(FItems.size()); }
  bool IsEmpty() const noexcept { return FItems.empty(); }
  const String& Get(int index) const;
  void Put(int index, const String& s);
  const String& operator[](int index) const { return Get(index); }
  TObjectRef GetObject(int index) const;
  void PutObject(int index, TObjectRef obj);
  template <typename T>
  std::shared_ptr<T> GetObjectAs(int index) const {
    return std::static_pointer_cast<T>(GetObject(index));
  }

  int Add(const String& s);
  int AddObject(const String& s, TObjectRef obj);
  void AddStrings(const TStringList& other);
  void Append(const String& s) { Add(s); }
  void Insert(int index, const String& s);
  void InsertObject(int index, const String& s, TObjectRef obj);
  void Delete(int index);
  void Clear() noexcept { FItems.clear(); }
  void Exchange(int a, int b);
  void Move(int from, int to);
  void Assign(const TStringList& other);

  int IndexOf(StringView s) const;
  int IndexOfName(StringView name) const;
  int IndexOfObject(const TObjectRef& obj) const;
  // Sorted lists: binary search; true when found, index = position or insertion point.
  // Unsorted lists: a linear search; index = -1 when absent.
  bool Find(StringView s, int& index) const;

  void Sort();
  void CustomSort(const std::function<int(const TStringList&, int, int)>& compare);

  String Names(int index) const;
  String ValueFromIndex(int index) const;
  void SetValueFromIndex(int index, const String& value);
  String Values(StringView name) const;
  // An empty value deletes the entry; otherwise the entry is replaced or added.
  void SetValue(StringView name, const String& value);

  String Text() const;
  void SetText(StringView text);
  String CommaText() const;
  void SetCommaText(StringView text);
  String DelimitedText() const;
  void SetDelimitedText(StringView text);

  bool Sorted() const noexcept { return FSorted; }
  void SetSorted(bool value);
  bool CaseSensitive() const noexcept { return FCaseSensitive; }
  void SetCaseSensitive(bool value);
  TDuplicates Duplicates() const noexcept { return FDuplicates; }
  void SetDuplicates(TDuplicates value) noexcept { FDuplicates = value; }
  char16_t Delimiter() const noexcept { return FDelimiter; }
  void SetDelimiter(char16_t c) noexcept { FDelimiter = c; }
  char16_t QuoteChar() const noexcept { return FQuoteChar; }
  void SetQuoteChar(char16_t c) noexcept { FQuoteChar = c; }
  char16_t NameValueSeparator() const noexcept { return FNameValueSeparator; }
  void SetNameValueSeparator(char16_t c) noexcept { FNameValueSeparator = c; }
  bool StrictDelimiter() const noexcept { return FStrictDelimiter; }
  void SetStrictDelimiter(bool v) noexcept { FStrictDelimiter = v; }
  const String& LineBreak() const noexcept { return FLineBreak; }
  void SetLineBreak(String lb) { FLineBreak = std::move(lb); }
  bool TrailingLineBreak() const noexcept { return FTrailingLineBreak; }
  void SetTrailingLineBreak(bool v) noexcept { FTrailingLineBreak = v; }

  // Kept for callers written against the platform list; updates are not batched.
  void BeginUpdate() noexcept {}
  void EndUpdate() noexcept {}

  std::vector<String> ToVector() const;
  bool Equals(const TStringList& other) const;

 protected:
  // Compares two entries under this list's case rule; derived lists may change the rule.
  virtual int CompareStrings(StringView a, StringView b) const;

 private:
  struct Item {
    String text;
    TObjectRef object;
  };
  void CheckIndex(int index) const;
  void InsertItem(int index, const String& s, TObjectRef obj);
  int AddItem(const String& s, TObjectRef obj);
  String QuoteIfNeeded(const String& s, bool comma) const;
  void SetDelimited(StringView text, char16_t delimiter, bool strict);
  String Delimited(char16_t delimiter, bool comma) const;

  std::vector<Item> FItems;
  bool FSorted = false;
  bool FCaseSensitive = false;
  TDuplicates FDuplicates = dupIgnore;
  char16_t FDelimiter = u',';
  char16_t FQuoteChar = u'"';
  char16_t FNameValueSeparator = u'=';
  bool FStrictDelimiter = false;
  bool FTrailingLineBreak = true;
  String FLineBreak = u"\r\n";
};

// Splits text into lines on CR LF, LF or CR, as TStringList.SetText does.
std::vector<String> SplitLines(StringView text);
// The same lines as views of text, without a copy of any (a line may be megabytes long).
std::vector<StringView> SplitLineViews(StringView text);
// The lines text takes in a longer one: its line breaks (CR LF, LF or CR) and one.
int LinesTaken(StringView text);
// The author's own line of an error on line (from 1) of an assembled text whose first
// headerLines lines are a wrapper's header and whose next bodyLines lines are the author's
// script. The wrapper's own lines are the author's nearest: a block left open is reported on the
// end line after the script, and is the script's last line.
int AuthorLine(int line, int headerLines, int bodyLines);
// The same, but every break ends a line: a text ending in a break gives a final empty line,
// and an empty text gives one empty line.
std::vector<String> SplitAtLineBreaks(StringView text);

}  // namespace taskelo
