// Two string builders: IZBStringBuilder, an append-only buffer reached through an interface
// (made by CreateStringBuilder), and TKeldraStringBuilder, a plain builder with a
// case-insensitive replace.
#pragma once

#include <memory>

#include "core/base/interface.h"
#include "core/base/strings.h"

namespace taskelo {

class TEncoding;

// Appends into spare capacity: the buffer starts at 1024 characters and doubles (or grows to what
// is needed) when full; AsString gives the spare capacity up.
class IZBStringBuilder : public virtual IInterface {
 public:
  TASKELO_INTERFACE(IZBStringBuilder)
  TASKELO_INTERFACE_GUID("{CF473103-DFBF-4AD5-80A5-E424CD008F4D}")
  virtual int GetBufferLength() const = 0;
  virtual void SetBufferLength(int n) = 0;
  virtual int GetActualLength() const = 0;
  // At most the buffer length.
  virtual void SetActualLength(int n) = 0;
  virtual void AddString(StringView text) = 0;
  virtual void AddLine(StringView text) = 0;  // the text and CR LF
  virtual void AddChar(char16_t c) = 0;
  virtual String AsString() = 0;
  virtual void Reset() = 0;
  virtual bool IsEmptyString() const = 0;
  virtual long GetMyRefCount() const = 0;
  // Writes the text in the encoding (UTF-16LE when null), with the encoding's byte-order mark
  // when asked (the first form always asks), through a temporary file renamed over the target,
  // so a failed write leaves an existing file intact.
  virtual void SaveToFile(const String& fileName, const TEncoding* encoding = nullptr) = 0;
  virtual void SaveToFile(const String& fileName, bool writeBOM, const TEncoding* encoding) = 0;

  int BufferLength() const { return GetBufferLength(); }
  int ActualLength() const { return GetActualLength(); }
};
using IZBStringBuilderPtr = std::shared_ptr<IZBStringBuilder>;

IZBStringBuilderPtr CreateStringBuilder();

// A general string builder with a case-insensitive (Unicode) replace over all or part of its
// content. Start indexes count from 0.
class TKeldraStringBuilder {
 public:
  TKeldraStringBuilder() = default;
  explicit TKeldraStringBuilder(StringView text) : FData(text) {}

  TKeldraStringBuilder& Append(StringView text) {
    FData += text;
    return *this;
  }
  TKeldraStringBuilder& Append(char16_t c) {
    FData += c;
    return *this;
  }
  int Length() const noexcept { return static_cast<int>(FData.size()); }
  const String& ToString() const noexcept { return FData; }
  void Clear() noexcept { FData.clear(); }

  TKeldraStringBuilder& ReplaceNoCase(StringView oldValue, StringView newValue);
  // Raises EArgumentOutOfRangeException for a negative start or count, or a range past the end.
  TKeldraStringBuilder& ReplaceNoCase(StringView oldValue, StringView newValue, int startIndex, int count);

 private:
  String FData;
};

}  // namespace taskelo
