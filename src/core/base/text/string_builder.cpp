/*
 * Builds text in memory in two ways. The interface builder keeps a string sized to its whole
 * buffer and a separate count of the characters in use; appends grow the buffer and copy in at
 * that count, and reading or saving first cuts the string back to it. The plain builder holds just
 * its text, and its replace edits that text in place.
 */
#include "core/base/text/string_builder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>

#include "core/base/exceptions.h"
#include "core/base/format.h"
#include "core/base/io/encoding.h"
#include "core/base/io/files.h"

namespace taskelo {

namespace {

constexpr int kInitialBuffer = 1024;

class TZBStringBuilder : public IZBStringBuilder, public std::enable_shared_from_this<TZBStringBuilder> {
 public:
  TZBStringBuilder() { Reset(); }

  int GetBufferLength() const override { return FBufferLength; }
  void SetBufferLength(int n) override {
    FBufferLength = std::max(n, 0);
    FString.resize(static_cast<std::size_t>(FBufferLength));
    FActualLength = std::min(FActualLength, FBufferLength);
  }
  int GetActualLength() const override { return FActualLength; }
  // Moves only the count. Raising it exposes what the buffer already holds there: NULs, or text
  // left behind by an earlier cut.
  void SetActualLength(int n) override { FActualLength = std::clamp(n, 0, FBufferLength); }

  void AddString(StringView text) override {
    if (text.empty()) return;
    const int at = FActualLength;
    Grow(at + static_cast<int>(text.size()));
    std::copy(text.begin(), text.end(), FString.begin() + at);
    FActualLength += static_cast<int>(text.size());
  }
  void AddLine(StringView text) override {
    AddString(text);
    AddString(u"\r\n");
  }
  void AddChar(char16_t c) override { AddString(StringView(&c, 1)); }

  String AsString() override {
    Trim();
    return FString;
  }
  void Reset() override {
    FBufferLength = kInitialBuffer;
    FString.assign(static_cast<std::size_t>(FBufferLength), u'\0');
    FActualLength = 0;
  }
  bool IsEmptyString() const override { return FActualLength == 0; }
  long GetMyRefCount() const override { return weak_from_this().use_count(); }

  void SaveToFile(const String& fileName, const TEncoding* encoding) override { SaveToFile(fileName, true, encoding); }
  void SaveToFile(const String& fileName, bool writeBOM, const TEncoding* encoding) override {
    // Without this the spare NULs after the text would be encoded and written too.
    Trim();
    if (!encoding) encoding = TEncoding::Unicode();
    TBytes bytes = writeBOM ? encoding->GetPreamble() : TBytes();
    const TBytes text = encoding->GetBytes(FString);
    bytes.insert(bytes.end(), text.begin(), text.end());
    WriteFileAtomic(fileName, bytes);
  }

 private:
  // From 1024, a need of 1030 gives 2048 and a need of 5000 gives exactly 5000. A buffer of length
  // 0 doubles to 0, so there the need decides.
  void Grow(int needed) {
    if (needed <= FBufferLength) return;
    int n = FBufferLength * 2;
    if (n < needed) n = needed;
    FBufferLength = n;
    FString.resize(static_cast<std::size_t>(n));
  }
  // Keeps the string size equal to FBufferLength, which the appends rely on. The next append after
  // a trim therefore has to grow again.
  void Trim() {
    if (FActualLength != FBufferLength && FBufferLength > 0) {
      FString.resize(static_cast<std::size_t>(FActualLength));
      FBufferLength = FActualLength;
    }
  }

  String FString;
  int FBufferLength = 0;
  int FActualLength = 0;
};

// Compares one UTF-16 unit with one, so a match is always as long as the searched text.
bool SameCharNoCase(char16_t a, char16_t b) noexcept {
  return a == b || UnicodeUpper(a) == UnicodeUpper(b);
}

}  // namespace

IZBStringBuilderPtr CreateStringBuilder() { return std::make_shared<TZBStringBuilder>(); }

TKeldraStringBuilder& TKeldraStringBuilder::ReplaceNoCase(StringView oldValue, StringView newValue) {
  return ReplaceNoCase(oldValue, newValue, 0, Length());
}

TKeldraStringBuilder& TKeldraStringBuilder::ReplaceNoCase(StringView oldValue, StringView newValue, int startIndex,
                                                          int count) {
  // Tested before the range checks, so a zero count returns quietly whatever the start index is.
  if (count == 0) return *this;
  if (startIndex < 0)
    throw EArgumentOutOfRangeException(Format(u"Parameter %s cannot be a negative value", {u"StartIndex"}));
  if (count < 0) throw EArgumentOutOfRangeException(Format(u"Parameter %s cannot be a negative value", {u"Count"}));
  // Added in 64 bits, as two large int values could overflow.
  if (static_cast<std::int64_t>(startIndex) + count > Length())
    throw EArgumentOutOfRangeException(Format(u"Input buffer exceeded for %s = %d and %s = %d",
                                              {u"StartIndex", startIndex, u"Count", count}));
  if (oldValue.empty()) return *this;
  const std::size_t oldLen = oldValue.size();
  std::size_t end = static_cast<std::size_t>(startIndex) + static_cast<std::size_t>(count);
  std::size_t i = static_cast<std::size_t>(startIndex);
  while (i + oldLen <= end) {
    bool match = SameCharNoCase(FData[i], oldValue[0]);
    for (std::size_t k = 1; match && k < oldLen; ++k) match = SameCharNoCase(FData[i + k], oldValue[k]);
    if (!match) {
      ++i;
      continue;
    }
    FData.replace(i, oldLen, newValue);
    // The end of the range moves with the text, and the scan resumes after the inserted part, so a
    // new value containing the old one is not replaced again. Replacing "ab" by "x" in "abAB"
    // takes the end from 4 to 3 to 2 and leaves "xx".
    end = end + newValue.size() - oldLen;
    i += newValue.size();
  }
  return *this;
}

}  // namespace taskelo
