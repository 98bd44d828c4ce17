// String utilities: splitting, searching, cutting, quoting and the one replace routine that the
// whole library calls (SuperFastStringReplace).
//
// Positions count from 1 and 0 means "not found". "Case-insensitive" means ASCII folding unless a
// function says otherwise. Only the cutting functions raise; everything else returns an empty or
// zero result for missing input.
#pragma once

#include <functional>
#include <memory>

#include "core/base/string_list.h"
#include "core/base/strings.h"

namespace taskelo {

// --- Splitting and line handling ---
// Lines end at CR LF, a lone CR or a lone LF; a NUL ends the text. A text ending in CR LF gets a
// final empty line; one ending in a lone CR or LF does not. Count is the number of CR LF pairs
// plus 1, the same for every call of one text.
using TSplitStrProc = std::function<void(const String& line)>;
using TSplitStrLastProc = std::function<void(const String& line, bool isLast)>;
using TSplitStrIndexProc = std::function<void(const String& line, int index, int count)>;
void SplitStr(StringView text, const TSplitStrProc& proc);
void SplitStr(StringView text, const TSplitStrLastProc& proc);
void SplitStr(StringView text, const TSplitStrIndexProc& proc);

// Takes a piece of at most maxLength characters off the front of text: up to and including the
// right-most c among them, or maxLength characters when c is not there.
String SplitLongString(String& text, char16_t c, int maxLength);
bool IsStringMultiline(StringView text) noexcept;
bool DoesStringHaveWhitespace(StringView text) noexcept;
// Non-overlapping, case-sensitive; 0 for an empty substring.
int StrCountSubStr(StringView text, StringView sub) noexcept;

// --- Searching (1-based positions, 0 when absent; the lengths are accepted and ignored) ---
int FastPos(StringView source, StringView find, int sourceLength, int findLength, int startPos) noexcept;
int FastPosNoCase(StringView source, StringView find, int sourceLength, int findLength, int startPos);
// Highest position, not below startPos nor 1, where find occurs.
int FastPosBack(StringView source, StringView find, int sourceLength, int findLength, int startPos) noexcept;
int SmartPos(StringView find, StringView source, bool caseSensitive = true, int startPos = 1,
             bool forwardSearch = true);
int FastCharPos3(StringView text, char16_t c1, char16_t c2, char16_t c3, int startPos) noexcept;
int StrOccurencesChar(StringView text, char16_t c) noexcept;
// One more than the position of the given occurrence; -1 when there are fewer.
int StrPosChar(StringView text, char16_t c, int occurrence);

// --- Cutting ---
String StrBeforeChar(StringView text, char16_t c, int occurrence = 1);
String StrAfterChar(StringView text, char16_t c, int occurrence = 1);
String StrBeforeLastChar(StringView text, char16_t c);
String StrAfterLastChar(StringView text, char16_t c);
String StrBetweenChar(StringView text, char16_t before, int beforeOccurrence, char16_t after,
                      int afterOccurrence);
// The last argument has no effect; it is kept for callers written against the old signature.
String StrBetween(StringView text, StringView before, StringView after, int beforeOccurrence,
                  int afterOccurrence, bool unused = false);
String StrBetween(StringView text, StringView before, StringView after, bool ignoreCase);

// --- Ensuring, quoting and filling ---
String StrEnsureFirst(StringView text, StringView prefix);
String StrEnsureLast(StringView text, StringView suffix);
String StrEnsureLastIsnt(StringView text, StringView suffix);
void EnsureFirstChar(String& text, char16_t c);
void EnsureLastChar(String& text, char16_t c);
void EnsureLastCharNot(String& text, char16_t c);
void EnsureFirstCharNot(String& text, char16_t c);
void FastReplaceChar(String& text, char16_t from, char16_t to) noexcept;
String StripQuotes(StringView text);
String QuoteString(StringView text, bool onlyIfBlanks = false);
String DoubleQuoteString(StringView text, bool onlyIfBlanks = false);
String PadString(StringView text, int length, bool padLeft, char16_t c = u' ');
String SpaceString(int n);

// --- Replacing ---
enum TReplaceFlags : unsigned { rfNone = 0, rfReplaceAll = 1, rfIgnoreCase = 2 };
constexpr TReplaceFlags operator|(TReplaceFlags a, TReplaceFlags b) noexcept {
  return static_cast<TReplaceFlags>(static_cast<unsigned>(a) | static_cast<unsigned>(b));
}

// The replace routine of the library: every occurrence is found first (non-overlapping, left to
// right) and the result is built in one allocation. Ignore-case searches the text and the old
// text after the length-keeping Unicode upper-casing, so positions found there hold in the
// original text.
String SuperFastStringReplace(StringView text, StringView oldText, StringView newText, TReplaceFlags flags);
// The library's name for the platform routine; it is the same function.
inline String StringReplace(StringView text, StringView oldText, StringView newText, TReplaceFlags flags) {
  return SuperFastStringReplace(text, oldText, newText, flags);
}
String FastReplace(StringView text, StringView oldText, StringView newText, bool caseSensitive = true);

// Replaces each section between startTag and endTag (tags included) by what proc leaves in the
// inner text it is given. An empty proc fails an assertion.
using TTagReplaceProc = std::function<void(String& tagText, void* data)>;
void FastTagReplace(StringView text, StringView startTag, StringView endTag, String& result, void* data,
                    const TTagReplaceProc& proc);

// --- Tests and dates ---
bool StrIsBool(StringView text) noexcept;
bool StrIsInt(StringView text) noexcept;
bool StrIsFloat(StringView text) noexcept;
bool StrIsChr(StringView text) noexcept;
// The first "yyyy-mm-ddThh:nn:ss.f+hh:mm" in the text (the offset is not applied); 0 if none.
// The fraction is milliseconds: ".5" is 500, ".1234" is 123.
double StrUTCDateToDateTime(StringView text);
// Milliseconds since midnight of the first "hh:nn:ss.f" in the text; 0 if none.
int StrUTCTimeToTime(StringView text);

// --- String lists ---
bool Contains(const TStringList& list, StringView text);
bool ContainsName(const TStringList& list, StringView name);
void EnsureInList(TStringList& list, const String& text);
// Drops each item's object (last first), clears the list and releases it.
void FreeObjectsAndNil(std::unique_ptr<TStringList>& list);
void FreeObjectsAndNil(std::shared_ptr<TStringList>& list);
std::unique_ptr<TStringList> CreateSorted();

// A string list whose items compare ordinally with ASCII case folding (or ordinally when
// CaseSensitive), instead of the Unicode-aware comparison: cheaper and locale-free.
class TZBStringListFastCompare : public TStringList {
 public:
  using TStringList::TStringList;

 protected:
  int CompareStrings(StringView a, StringView b) const override;
};

}  // namespace taskelo
