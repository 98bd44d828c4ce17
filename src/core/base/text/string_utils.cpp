/*
 * Cuts, searches, quotes and rewrites UTF-16 text, and adds small helpers for string lists.
 * Inside, positions are 0-based with npos for absence; the public search functions turn them into
 * 1-based results at the return. The public families are thin layers over shared helpers: the
 * SplitStr forms drop arguments from SplitLines, the occurrence-based cutters check their
 * arguments and then rely on NthChar or Between, and both quoting functions use Quote. Replacement
 * collects positions first and builds the result afterwards. No state is kept between calls.
 */
#include "core/base/text/string_utils.h"

#include <algorithm>
#include <vector>

#include "core/base/date_time.h"
#include "core/base/exceptions.h"
#include "core/base/format.h"
#include "core/base/text/regular_expression.h"
#include "core/base/variant.h"

namespace taskelo {

namespace {

constexpr std::size_t npos = StringView::npos;

// Stops one short of the end so that text[i + 1] stays in range; writing it as i + 1 < size also
// holds for empty text, where size - 1 would wrap.
int CountCrLf(StringView text) noexcept {
  int n = 0;
  for (std::size_t i = 0; i + 1 < text.size(); ++i)
    if (text[i] == u'\r' && text[i + 1] == u'\n') ++n;
  return n;
}

// The one splitting loop behind the three SplitStr forms.
void SplitLines(StringView text, const std::function<void(const String&, bool, int, int)>& emit) {
  // Empty text still produces one call, with index and count both 0; for other text the index
  // starts at 1.
  if (text.empty()) {
    emit(String(), true, 0, 0);
    return;
  }
  // Computed before the loop so that each call gets the same figure. Only CR LF pairs raise it, so
  // "a\nb" reports indexes 1 and 2 with a count of 1.
  const int count = CountCrLf(text) + 1;
  const std::size_t len = text.size();
  int index = 0;
  std::size_t start = 0;
  while (start < len) {
    std::size_t end = start;
    while (end < len && text[end] != u'\r' && text[end] != u'\n' && text[end] != u'\0') ++end;
    String line(text.substr(start, end - start));
    if (end >= len) {
      emit(line, true, ++index, count);
      return;
    }
    if (text[end] == u'\0') {
      // A NUL ends the text, so its line is the last one the caller will see.
      emit(line, true, ++index, count);
      return;
    }
    // CR LF has to be recognised as one break here; otherwise the LF would start an extra empty
    // line.
    const bool crlf = text[end] == u'\r' && end + 1 < len && text[end + 1] == u'\n';
    // The flag is true here only when a lone CR or LF is the final character. A closing CR LF has
    // end at len - 2, so its line is not last and the empty line emitted below takes the flag:
    // "a\r\n" gives "a" (1 of 2), then "" (2 of 2, last).
    emit(line, end == len - 1, ++index, count);
    start = end + (crlf ? 2 : 1);
    if (crlf && start == len) {
      emit(String(), true, ++index, count);
      return;
    }
  }
}

// An empty needle counts as absent. The standard find would report a match at from itself, and
// loops that advance by the needle's size, as in NthStr, would then never move on.
std::size_t Find(StringView source, StringView find, std::size_t from) noexcept {
  if (find.empty() || from >= source.size()) return npos;
  return source.find(find, from);
}

// AnsiUpperCase with ASCII handled inline: the same result, several times faster on the mostly
// ASCII texts the replace routine sees. Non-ASCII runs go to AnsiUpperCase whole, so surrogate
// pairs stay together.
String FoldUpper(StringView s) {
  String r(s);
  char16_t* p = r.data();
  const std::size_t n = r.size();
  std::size_t i = 0;
  while (i < n) {
    if (p[i] < 0x80) {
      if (p[i] >= u'a' && p[i] <= u'z') p[i] = static_cast<char16_t>(p[i] - 32);
      ++i;
      continue;
    }
    // The run is mapped as a unit and copied back over itself, which depends on AnsiUpperCase
    // keeping the length. A longer mapping would overwrite the text that follows and shift the
    // positions the replace routine takes from the folded copy.
    std::size_t j = i + 1;
    while (j < n && p[j] >= 0x80) ++j;
    const String mapped = AnsiUpperCase(StringView(p + i, j - i));
    std::char_traits<char16_t>::copy(p + i, mapped.data(), mapped.size());
    i = j;
  }
  return r;
}

[[noreturn]] void Raise(const char16_t* message) { throw Exception(message); }

// 0-based index of the n-th (1-based) occurrence of c, or npos.
std::size_t NthChar(StringView text, char16_t c, int n) noexcept {
  // n must be at least 1. It is counted down at each match, so zero or less never reaches the stop
  // and yields npos; the callers raise for such values beforehand.
  std::size_t p = npos;
  for (std::size_t i = 0; i < text.size(); ++i)
    if (text[i] == c && --n == 0) {
      p = i;
      break;
    }
  return p;
}

// 0-based index of the n-th non-overlapping occurrence of sub, or npos.
std::size_t NthStr(StringView text, StringView sub, int n, std::size_t from = 0) noexcept {
  std::size_t p = from;
  for (;;) {
    p = Find(text, sub, p);
    if (p == npos || --n == 0) return p;
    // Stepping over the whole match keeps occurrences from overlapping: in "aaaa" the second "aa"
    // is at index 2, not 1.
    p += sub.size();
  }
}

// Shared rule of StrBetweenChar and StrBetween once the arguments are checked.
String Between(StringView text, StringView before, int bo, StringView after, int ao) {
  // The end is counted from the start of the cut, not from the start of the text. For "a=b;c" with
  // "=" and ";" once each, start is 2 and end is 3, giving "b". An afterOccurrence of 0 gives an
  // empty result.
  if (text.empty() || ao == 0) return String();
  std::size_t start;
  // Occurrence 0 means the cut begins at the start of the text, except that a text already opening
  // with the before mark gives an empty result.
  if (bo == 0) {
    if (StartsStr(before, text)) return String();
    start = 0;
  } else {
    std::size_t p = NthStr(text, before, bo);
    if (p == npos) return String();
    start = p + before.size();
  }
  std::size_t end = NthStr(text, after, ao, start);
  if (end == npos) return String();
  return String(text.substr(start, end - start));
}

// An outer pair of quotes is removed first, so quoting an already quoted text does not nest, and a
// pair of the other kind is exchanged. With onlyIfBlanks, a text without spaces therefore comes
// back without its quotes.
String Quote(StringView text, bool onlyIfBlanks, char16_t q) {
  String s = StripQuotes(text);
  if (onlyIfBlanks && s.find(u' ') == String::npos) return s;
  String r;
  r.reserve(s.size() + 2);
  r += q;
  r += s;
  r += q;
  return r;
}

}  // namespace

// --- Splitting ---

void SplitStr(StringView text, const TSplitStrProc& proc) {
  SplitLines(text, [&](const String& line, bool, int, int) { proc(line); });
}

void SplitStr(StringView text, const TSplitStrLastProc& proc) {
  SplitLines(text, [&](const String& line, bool last, int, int) { proc(line, last); });
}

void SplitStr(StringView text, const TSplitStrIndexProc& proc) {
  SplitLines(text, [&](const String& line, bool, int index, int count) { proc(line, index, count); });
}

// The scan runs backwards from the window's end, so the right-most c wins and stays with the
// piece: "ab cd ef" with a space and 5 gives "ab " and leaves "cd ef". A text shorter than
// maxLength is still cut at its last c. A maxLength of zero or less leaves text untouched, so a
// loop that runs until text is empty must pass a positive one.
String SplitLongString(String& text, char16_t c, int maxLength) {
  if (maxLength <= 0) return String();
  const std::size_t window = std::min<std::size_t>(static_cast<std::size_t>(maxLength), text.size());
  std::size_t cut = window;
  for (std::size_t i = window; i > 0; --i)
    if (text[i - 1] == c) {
      cut = i;
      break;
    }
  String piece = text.substr(0, cut);
  text.erase(0, cut);
  return piece;
}

// The last character is left out of the search, so a single line closed by LF is not multiline. A
// lone CR does not count as a break.
bool IsStringMultiline(StringView text) noexcept {
  if (text.size() < 2) return false;
  return text.substr(0, text.size() - 1).find(u'\n') != npos;
}

bool DoesStringHaveWhitespace(StringView text) noexcept {
  return text.find_first_of(u"\t\n\r ") != npos;
}

int StrCountSubStr(StringView text, StringView sub) noexcept {
  if (sub.empty()) return 0;
  int n = 0;
  for (std::size_t p = Find(text, sub, 0); p != npos; p = Find(text, sub, p + sub.size())) ++n;
  return n;
}

// --- Searching ---

int FastPos(StringView source, StringView find, int, int, int startPos) noexcept {
  // startPos is 1-based, and values below 1 act as 1.
  const std::size_t from = startPos > 1 ? static_cast<std::size_t>(startPos - 1) : 0;
  std::size_t p = Find(source, find, from);
  return p == npos ? 0 : static_cast<int>(p + 1);
}

// Both sides are folded into temporaries that live until the call returns; positions carry over
// because ASCII folding keeps the length.
int FastPosNoCase(StringView source, StringView find, int sourceLength, int findLength, int startPos) {
  return FastPos(UpperCase(source), UpperCase(find), sourceLength, findLength, startPos);
}

// startPos is a lower bound here, not the place where the backward search begins. Checking the
// highest match is enough: if it lies below the bound, so do the others.
int FastPosBack(StringView source, StringView find, int, int, int startPos) noexcept {
  if (find.empty() || find.size() > source.size()) return 0;
  const std::size_t lowest = startPos > 1 ? static_cast<std::size_t>(startPos - 1) : 0;
  std::size_t p = source.rfind(find);
  if (p == npos || p < lowest) return 0;
  return static_cast<int>(p + 1);
}

// The argument order is find, then source, the reverse of the functions it forwards to.
int SmartPos(StringView find, StringView source, bool caseSensitive, int startPos, bool forwardSearch) {
  const int sl = static_cast<int>(source.size());
  const int fl = static_cast<int>(find.size());
  if (forwardSearch)
    return caseSensitive ? FastPos(source, find, sl, fl, startPos) : FastPosNoCase(source, find, sl, fl, startPos);
  if (caseSensitive) return FastPosBack(source, find, sl, fl, startPos);
  return FastPosBack(UpperCase(source), UpperCase(find), sl, fl, startPos);
}

int FastCharPos3(StringView text, char16_t c1, char16_t c2, char16_t c3, int startPos) noexcept {
  for (std::size_t i = startPos > 1 ? static_cast<std::size_t>(startPos - 1) : 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    if (c == c1 || c == c2 || c == c3) return static_cast<int>(i + 1);
  }
  return 0;
}

int StrOccurencesChar(StringView text, char16_t c) noexcept {
  return static_cast<int>(std::count(text.begin(), text.end(), c));
}

int StrPosChar(StringView text, char16_t c, int occurrence) {
  if (occurrence < 1) Raise(u"Occurance for StrOccurancePos can not be less than 1");
  if (c == u'\0') Raise(u"Char for StrOccurance can not be blank");
  std::size_t p = NthChar(text, c, occurrence);
  // The 0-based index plus 2 is the 1-based position just after the match: in "a,b" the comma has
  // index 1 and the result is 3. Absence is -1 here, unlike the 0 of the search functions.
  return p == npos ? -1 : static_cast<int>(p + 2);
}

// --- Cutting ---

String StrBeforeChar(StringView text, char16_t c, int occurrence) {
  if (occurrence < 1) Raise(u"Occurance for StrBefore can not be less than 1");
  if (c == u'\0') Raise(u"Before for StrBefore can not be blank");
  std::size_t p = NthChar(text, c, occurrence);
  // A match on the final character gives an empty result, the same as no match, so "key=" yields
  // nothing while "key=v" yields "key".
  if (p == npos || p + 1 == text.size()) return String();
  return String(text.substr(0, p));
}

String StrAfterChar(StringView text, char16_t c, int occurrence) {
  if (occurrence < 1) Raise(u"Occurance for StrAfter can not be less than 1");
  if (c == u'\0') Raise(u"After for StrAfter can not be blank");
  std::size_t p = NthChar(text, c, occurrence);
  if (p == npos || p + 1 == text.size()) return String();
  return String(text.substr(p + 1));
}

namespace {
// Right-most occurrence of c that is not the last character, or npos.
std::size_t LastNotFinal(StringView text, char16_t c) noexcept {
  // Besides ruling out a one-character text, this keeps size - 1 from wrapping on an empty one.
  if (text.size() < 2) return npos;
  return text.substr(0, text.size() - 1).rfind(c);
}
}  // namespace

String StrBeforeLastChar(StringView text, char16_t c) {
  std::size_t p = LastNotFinal(text, c);
  return p == npos ? String() : String(text.substr(0, p));
}

String StrAfterLastChar(StringView text, char16_t c) {
  std::size_t p = LastNotFinal(text, c);
  return p == npos ? String() : String(text.substr(p + 1));
}

String StrBetweenChar(StringView text, char16_t before, int beforeOccurrence, char16_t after, int afterOccurrence) {
  if (beforeOccurrence < 0) Raise(u"BeforeOccurance for StrBetweenChar can not be less than 0");
  if (before == u'\0') Raise(u"Before for StrBetweenChar can not be blank");
  if (afterOccurrence < 0) Raise(u"AfterOccurance for StrBetweenChar can not be less than 0");
  if (after == u'\0') Raise(u"After for StrBetweenChar can not be blank");
  // The views point at the by-value parameters, which outlive the call.
  return Between(text, StringView(&before, 1), beforeOccurrence, StringView(&after, 1), afterOccurrence);
}

String StrBetween(StringView text, StringView before, StringView after, int beforeOccurrence, int afterOccurrence,
                  bool) {
  // One-character marks take the char form, so errors for them carry StrBetweenChar's wording, and
  // a NUL mark is refused there.
  if (before.size() == 1 && after.size() == 1)
    return StrBetweenChar(text, before[0], beforeOccurrence, after[0], afterOccurrence);
  if (beforeOccurrence < 0) Raise(u"BeforeOccurance for StrBetween can not be less than 0");
  if (before.empty()) Raise(u"Before for StrBetween can not be blank");
  if (afterOccurrence < 0) Raise(u"AfterOccurance for StrBetween can not be less than 0");
  if (after.empty()) Raise(u"After for StrBetween can not be blank");
  return Between(text, before, beforeOccurrence, after, afterOccurrence);
}

String StrBetween(StringView text, StringView before, StringView after, bool ignoreCase) {
  // The length-keeping lower-casing lets positions found in the folded text cut the original.
  String ft, fb, fa;
  // The views point either at the arguments or at the folded strings declared above, which must
  // stay alive until the searches end. The result is cut from the original text, so its case
  // survives: "<B>Hi</B>" with "<b>" and "</b>" gives "Hi".
  StringView t = text, b = before, a = after;
  if (ignoreCase) {
    ft = AnsiLowerCase(text);
    fb = AnsiLowerCase(before);
    fa = AnsiLowerCase(after);
    t = ft;
    b = fb;
    a = fa;
  }
  std::size_t p = Find(t, b, 0);
  if (p == npos) return String();
  std::size_t start = p + b.size();
  std::size_t e = Find(t, a, start);
  if (e == npos) return String();
  return String(text.substr(start, e - start));
}

// --- Ensuring, quoting and filling ---

String StrEnsureFirst(StringView text, StringView prefix) {
  if (StartsText(prefix, text)) return String(text);
  return String(prefix) + String(text);
}

String StrEnsureLast(StringView text, StringView suffix) {
  if (EndsText(suffix, text)) return String(text);
  return String(text) + String(suffix);
}

// Removes one suffix at most; a repeated suffix loses only its last copy, whereas
// EnsureLastCharNot strips the whole run.
String StrEnsureLastIsnt(StringView text, StringView suffix) {
  if (!suffix.empty() && EndsText(suffix, text)) return String(text.substr(0, text.size() - suffix.size()));
  return String(text);
}

// Empty text is left empty rather than becoming just c; EnsureLastChar keeps to the same rule.
void EnsureFirstChar(String& text, char16_t c) {
  if (!text.empty() && text.front() != c) text.insert(text.begin(), c);
}

void EnsureLastChar(String& text, char16_t c) {
  if (!text.empty() && text.back() != c) text.push_back(c);
}

void EnsureLastCharNot(String& text, char16_t c) {
  std::size_t n = text.size();
  while (n > 0 && text[n - 1] == c) --n;
  text.resize(n);
}

// The loop stops before the final character, which is kept whatever it is: "//a" becomes "a" and
// "//" becomes "/".
void EnsureFirstCharNot(String& text, char16_t c) {
  std::size_t n = 0;
  while (n + 1 < text.size() && text[n] == c) ++n;
  text.erase(0, n);
}

void FastReplaceChar(String& text, char16_t from, char16_t to) noexcept {
  std::replace(text.begin(), text.end(), from, to);
}

// Takes off one matching pair of single or double quotes. The minimum of three characters means a
// bare pair of quotes is returned as it is.
String StripQuotes(StringView text) {
  if (text.size() >= 3 && text.front() == text.back() && (text.front() == u'\'' || text.front() == u'"'))
    return String(text.substr(1, text.size() - 2));
  return String(text);
}

String QuoteString(StringView text, bool onlyIfBlanks) { return Quote(text, onlyIfBlanks, u'\''); }

String DoubleQuoteString(StringView text, bool onlyIfBlanks) { return Quote(text, onlyIfBlanks, u'"'); }

// length is the total width wanted, not the number of characters to add; longer text is returned
// whole, never truncated.
String PadString(StringView text, int length, bool padLeft, char16_t c) {
  String r(text);
  if (length <= 0 || r.size() >= static_cast<std::size_t>(length)) return r;
  const std::size_t fill = static_cast<std::size_t>(length) - r.size();
  if (padLeft)
    r.insert(0, fill, c);
  else
    r.append(fill, c);
  return r;
}

String SpaceString(int n) { return n > 0 ? String(static_cast<std::size_t>(n), u' ') : String(); }

// --- Replacing ---

String SuperFastStringReplace(StringView text, StringView oldText, StringView newText, TReplaceFlags flags) {
  if (text.empty()) return String();
  if (oldText.empty() || oldText.size() > text.size()) return String(text);

  String foldedText, foldedOld;
  StringView hay = text, needle = oldText;
  if (flags & rfIgnoreCase) {
    // When the upper-case and lower-case forms of the old text are equal, case cannot affect the
    // match, so the plain text serves as the haystack.
    foldedOld = FoldUpper(oldText);
    // A text without letters is searched as it is; upper-casing the whole text would be wasted.
    if (foldedOld != AnsiLowerCase(oldText)) {
      foldedText = FoldUpper(text);
      hay = foldedText;
      needle = foldedOld;
    }
  }

  const bool all = (flags & rfReplaceAll) != 0;
  // Positions go to a small inline array first; most calls find only a few occurrences.
  std::size_t inlinePos[32];
  std::vector<std::size_t> more;
  std::size_t count = 0;
  auto push = [&](std::size_t p) {
    if (count < 32) {
      inlinePos[count] = p;
    } else {
      // On the 33rd match the inline positions move to the vector, so one of the two stores holds
      // the complete list and pos can point at it.
      if (count == 32) more.assign(inlinePos, inlinePos + 32);
      more.push_back(p);
    }
    ++count;
  };
  for (std::size_t p = hay.find(needle); p != npos; p = hay.find(needle, p + needle.size())) {
    push(p);
    // Without rfReplaceAll only the first occurrence is recorded, and the code below needs no
    // special case for it.
    if (!all) break;
  }
  if (count == 0) return String(text);
  const std::size_t* pos = count <= 32 ? inlinePos : more.data();

  // Equal lengths leave the other characters where they are, so the matches are overwritten in a
  // copy.
  if (newText.size() == oldText.size()) {
    String r(text);
    for (std::size_t i = 0; i < count; ++i) std::copy(newText.begin(), newText.end(), r.begin() + static_cast<std::ptrdiff_t>(pos[i]));
    return r;
  }
  // Subtracting first cannot wrap, since matches that do not overlap fit inside the text.
  // Replacing "-" by "::" in "a-b-c" gives 5 - 2 + 4 = 7.
  const std::size_t finalLength = text.size() - count * oldText.size() + count * newText.size();
  String r;
  r.resize(finalLength);
  char16_t* out = r.data();
  std::size_t from = 0;
  for (std::size_t i = 0; i < count; ++i) {
    // Gaps are copied from the original text, not the folded one, so characters outside the
    // matches keep their case.
    const std::size_t gap = pos[i] - from;
    std::char_traits<char16_t>::copy(out, text.data() + from, gap);
    out += gap;
    std::char_traits<char16_t>::copy(out, newText.data(), newText.size());
    out += newText.size();
    from = pos[i] + oldText.size();
  }
  std::char_traits<char16_t>::copy(out, text.data() + from, text.size() - from);
  return r;
}

String FastReplace(StringView text, StringView oldText, StringView newText, bool caseSensitive) {
  return SuperFastStringReplace(text, oldText, newText, caseSensitive ? rfReplaceAll : rfReplaceAll | rfIgnoreCase);
}

void FastTagReplace(StringView text, StringView startTag, StringView endTag, String& result, void* data,
                    const TTagReplaceProc& proc) {
  TASKELO_ASSERT(static_cast<bool>(proc), u"Assertion failure");
  if (text.empty() || startTag.empty() || endTag.empty()) {
    result = String(text);
    return;
  }
  // The output is built apart from result, which is assigned only at the end; if proc throws, the
  // caller's string is unchanged.
  String buf;
  buf.resize(text.size());
  std::size_t used = 0;
  auto append = [&](StringView piece) {
    const std::size_t need = used + piece.size();
    // Growing by at least half keeps the number of reallocations low when proc returns longer
    // text; the surplus is cut off by the final resize.
    if (need > buf.size()) buf.resize(std::max(buf.size() + buf.size() / 2, need + need / 2));
    std::char_traits<char16_t>::copy(buf.data() + used, piece.data(), piece.size());
    used = need;
  };
  // The highest index at which a start tag still leaves room for an end tag. The size test avoids
  // an unsigned wrap, and npos skips the loop for texts that are too short.
  const std::size_t lastStart = text.size() >= startTag.size() + endTag.size()
                                    ? text.size() - startTag.size() - endTag.size()
                                    : npos;
  std::size_t place = 0;
  while (lastStart != npos) {
    std::size_t s = text.find(startTag, place);
    if (s == npos || s > lastStart) break;
    const std::size_t innerStart = s + startTag.size();
    std::size_t e = text.find(endTag, innerStart);
    // A start tag that is never closed ends the scan, and the text from place on, tag included, is
    // copied unchanged.
    if (e == npos) break;
    append(text.substr(place, s - place));
    String inner(text.substr(innerStart, e - innerStart));
    proc(inner, data);
    append(inner);
    // The scan resumes after the end tag in the source, so tags that proc puts in its output are
    // not expanded again. In "Hi [x]!" place becomes 6 and the tail is "!".
    place = e + endTag.size();
  }
  append(text.substr(place));
  buf.resize(used);
  result = std::move(buf);
}

// --- Tests and dates ---

bool StrIsBool(StringView text) noexcept {
  bool b;
  return TryStrToBool(text, b);
}

bool StrIsInt(StringView text) noexcept {
  int v;
  return TryStrToInt(text, v);
}

bool StrIsFloat(StringView text) noexcept {
  double v;
  return TryStrToFloat(text, v);
}

bool StrIsChr(StringView text) noexcept { return text.size() == 1; }

namespace {
// Milliseconds from a fraction of a second: its first three digits, right-padded with zeros.
int FractionMs(StringView digits) {
  // Digits past the third are dropped, not rounded, and missing ones count as zero: "5" runs 5,
  // 50, 500.
  int ms = 0;
  for (std::size_t i = 0; i < 3; ++i) ms = ms * 10 + (i < digits.size() ? digits[i] - u'0' : 0);
  return ms;
}
int Num(const IMatch& m, int group) { return StrToInt(m.Groups()->Item(group)->Value()); }
}  // namespace

double StrUTCDateToDateTime(StringView text) {
  // The pattern is not anchored, so the stamp may sit inside longer text. The fraction and an
  // offset with a plus sign are both required; a stamp ending in "Z" gives 0.
  auto m = RegEx::Match(String(text), u"(\\d{4})-(\\d{2})-(\\d{2})T(\\d{2}):(\\d{2}):(\\d{2})\\.(\\d+)\\+\\d+:\\d+");
  if (!m->Success()) return 0;
  TDateTime date, time;
  // A stamp of the right shape with fields the encoders refuse also gives 0, the same as no match.
  if (!TryEncodeDate(Num(*m, 1), Num(*m, 2), Num(*m, 3), date)) return 0;
  if (!TryEncodeTime(Num(*m, 4), Num(*m, 5), Num(*m, 6), FractionMs(m->Groups()->Item(7)->Value()), time)) return 0;
  return date + time;
}

int StrUTCTimeToTime(StringView text) {
  auto m = RegEx::Match(String(text), u"(\\d{2}):(\\d{2}):(\\d{2})\\.(\\d+)");
  if (!m->Success()) return 0;
  // Fields are not range-checked, but two digits each keep the sum within int. "01:02:03.5" is
  // 3600000 + 120000 + 3000 + 500 = 3723500. Midnight and no match both give 0.
  return Num(*m, 1) * 3600000 + Num(*m, 2) * 60000 + Num(*m, 3) * 1000 + FractionMs(m->Groups()->Item(4)->Value());
}

// --- String lists ---

bool Contains(const TStringList& list, StringView text) { return list.IndexOf(text) >= 0; }

bool ContainsName(const TStringList& list, StringView name) { return list.IndexOfName(name) >= 0; }

void EnsureInList(TStringList& list, const String& text) {
  if (list.IndexOf(text) < 0) list.Add(text);
}

namespace {
void DropObjects(TStringList& list) {
  // Objects are cleared through PutObject while the items still exist, because Clear removes the
  // indexes this loop needs.
  for (int i = list.Count() - 1; i >= 0; --i) list.PutObject(i, nullptr);
  list.Clear();
}
}  // namespace

void FreeObjectsAndNil(std::unique_ptr<TStringList>& list) {
  if (!list) return;
  DropObjects(*list);
  list.reset();
}

// The list is emptied before this reference is released, so other holders of the same list are
// left with an empty one.
void FreeObjectsAndNil(std::shared_ptr<TStringList>& list) {
  if (!list) return;
  DropObjects(*list);
  list.reset();
}

std::unique_ptr<TStringList> CreateSorted() {
  auto list = std::make_unique<TStringList>();
  list->SetSorted(true);
  return list;
}

int TZBStringListFastCompare::CompareStrings(StringView a, StringView b) const {
  if (CaseSensitive()) return CompareStr(a, b);
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    // Folding goes to upper case, which decides where the characters between "Z" and "a" sort: "_"
    // comes after the letters, not before them.
    const char16_t x = AsciiUpper(a[i]), y = AsciiUpper(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  // With an equal common part the shorter string sorts first, so "ab" precedes "abc".
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

}  // namespace taskelo
