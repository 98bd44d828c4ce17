/*
 * Reads through a text with a single cursor that the methods share. The cursor counts from 1, and
 * one past the length means the end, where single-character reads give NUL. The skip-to-token
 * calls return the text before a stop character and leave the cursor on it, so a caller has to
 * step over it before asking for the next piece.
 */
#include "core/base/text/string_tokeniser.h"

#include "core/base/exceptions.h"

namespace taskelo {

namespace {

class TStringTokeniser : public IStringTokeniser {
 public:
  explicit TStringTokeniser(StringView text) : FString(text) { Reset(); }

  String GetString() const override { return FString; }
  void SetString(StringView text) override {
    FString = String(text);
    Reset();
  }
  void Reset() override {
    FPosition = 1;
    FLength = static_cast<int>(FString.size());
  }
  void SkipBlanks() override {
    while (!EOL() && At(FPosition) == u' ') ++FPosition;
  }
  String SkipToToken(char16_t c) override { return SkipToTokenEx(c, false); }
  String SkipToToken(StringView characters) override { return SkipToTokenEx(characters, false); }
  String SkipToEOL() override {
    SkipBlanks();
    String r = RemainingString();
    FPosition = FLength + 1;
    return r;
  }
  // Moves first and then reads: on a fresh "ab" this returns "b", while Token returns "a".
  char16_t NextToken() override {
    if (!EOL()) ++FPosition;
    return Token();
  }
  char16_t Token() const override { return EOL() ? u'\0' : At(FPosition); }
  // Checks the character after the current one, and the cursor has already moved when this raises.
  void CheckToken(char16_t c) override {
    const char16_t found = NextToken();
    if (found != c) throw Exception(String(u"Expected: ") + c + u" but found : " + found);
  }
  bool EOL() const override { return FPosition > FLength; }
  String RemainingString() const override {
    return EOL() ? String() : FString.substr(static_cast<std::size_t>(FPosition - 1));
  }
  int GetPosition() const override { return FPosition; }
  char16_t PeekNextToken() const override { return FPosition + 1 <= FLength ? At(FPosition + 1) : u'\0'; }

  String SkipToTokenEx(char16_t c, bool preserveWhitespace) override {
    return SkipTo([c](char16_t x) { return x == c; }, preserveWhitespace);
  }
  String SkipToTokenEx(StringView characters, bool preserveWhitespace) override {
    return SkipTo([characters](char16_t x) { return characters.find(x) != StringView::npos; }, preserveWhitespace);
  }
  // In "ab--c", searching for "--" returns "ab", or "ab--" with include, and leaves the cursor at
  // 5, on "c". If the string is empty or not found, the rest is skipped and the result is empty.
  String SkipToString(StringView s, bool include) override {
    const std::size_t from = static_cast<std::size_t>(FPosition - 1);
    const std::size_t p = (EOL() || s.empty()) ? String::npos : FString.find(s, from);
    if (p == String::npos) {
      FPosition = FLength + 1;
      return String();
    }
    const std::size_t end = p + s.size();
    String r = FString.substr(from, (include ? end : p) - from);
    FPosition = static_cast<int>(end) + 1;
    return r;
  }

 private:
  char16_t At(int position) const { return FString[static_cast<std::size_t>(position - 1)]; }

  template <typename IsStop>
  String SkipTo(IsStop isStop, bool preserveWhitespace) {
    // Tested before blanks are skipped, so a space can itself be a stop character. For " a,b" and
    // a comma, the blank is dropped, "a" is returned and the cursor rests at 3.
    if (!EOL() && isStop(At(FPosition))) return String();
    if (!preserveWhitespace) SkipBlanks();
    const int start = FPosition;
    while (!EOL() && !isStop(At(FPosition))) ++FPosition;
    if (start > FLength) return String();
    return FString.substr(static_cast<std::size_t>(start - 1), static_cast<std::size_t>(FPosition - start));
  }

  String FString;
  int FLength = 0;
  int FPosition = 1;
};

}  // namespace

IStringTokeniserPtr CreateStringTokeniser(StringView text) { return std::make_shared<TStringTokeniser>(text); }

}  // namespace taskelo
