// A character-level tokeniser for picking delimited names and separated fields out of text.
// The position counts from 1 and is past the end when greater than the length; the current
// character past the end is NUL. Blanks are spaces only (a tab is not a blank).
#pragma once

#include <memory>

#include "core/base/interface.h"
#include "core/base/strings.h"

namespace taskelo {

class IStringTokeniser : public virtual IInterface {
 public:
  TASKELO_INTERFACE(IStringTokeniser)
  TASKELO_INTERFACE_GUID("{19BF9465-95D4-4831-9826-9EEAA7172A2D}")
  virtual String GetString() const = 0;
  virtual void SetString(StringView text) = 0;  // and resets
  virtual void Reset() = 0;
  virtual void SkipBlanks() = 0;
  virtual String SkipToToken(char16_t c) = 0;
  virtual String SkipToToken(StringView characters) = 0;
  virtual String SkipToEOL() = 0;
  // Advances one character and returns the new current one.
  virtual char16_t NextToken() = 0;
  virtual char16_t Token() const = 0;
  // Advances one character; raises "Expected: c but found : x" unless it is c.
  virtual void CheckToken(char16_t c) = 0;
  virtual bool EOL() const = 0;
  virtual String RemainingString() const = 0;
  virtual int GetPosition() const = 0;
  virtual char16_t PeekNextToken() const = 0;
  // The text up to (not including) the next c, leaving the position on it; the rest of the text
  // when there is none. Blanks are skipped first unless preserveWhitespace.
  virtual String SkipToTokenEx(char16_t c, bool preserveWhitespace) = 0;
  virtual String SkipToTokenEx(StringView characters, bool preserveWhitespace) = 0;
  // The text up to s (with s when include), leaving the position after s; empty, and the
  // position past the end, when s is not there.
  virtual String SkipToString(StringView s, bool include) = 0;
};
using IStringTokeniserPtr = std::shared_ptr<IStringTokeniser>;

IStringTokeniserPtr CreateStringTokeniser(StringView text);

}  // namespace taskelo
