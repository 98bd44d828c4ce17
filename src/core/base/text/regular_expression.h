// Regular expressions over UTF-16 text, in the regex / match / group / capture object model,
// on pcre2's 16-bit library (JIT-compiled where the platform has it).
//
// - Positions are 1-based UTF-16 units; lengths are UTF-16 units. pcre2 works on UTF-16 itself,
//   so no position ever needs converting.
// - Patterns come from users: every match runs under pcre2 match, depth and heap limits, and a
//   limit hit raises ERegularExpressionError like any other regex failure.
// - Iteration (Matches, replace-all, Split) steps past an empty match by one character, never
//   into a surrogate pair or between CR and LF, so every loop ends.
// - A group that took no part in a match reports Success false, index 0 and an empty value.
// - Each match keeps its own copy of the subject and offsets: NextMatch and Result act on the
//   match they are called on, whatever else the regular expression has matched since.
//
// A regular expression object and its results must be used by one thread at a time; the RegEx
// one-call functions build a private object per call.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <vector>

#include "core/base/exceptions.h"
#include "core/base/interface.h"
#include "core/base/strings.h"

namespace taskelo {

class Variant;
class TStringList;

TASKELO_DECLARE_EXCEPTION(ERegularExpressionError, Exception);

enum class RegExOption { None, IgnoreCase, MultiLine, ExplicitCapture, Compiled, SingleLine, IgnorePatternSpace };

// A set of RegExOption.
class RegExOptions {
 public:
  constexpr RegExOptions() noexcept = default;
  constexpr RegExOptions(std::initializer_list<RegExOption> options) noexcept {
    for (RegExOption o : options) FBits |= Bit(o);
  }
  constexpr bool Contains(RegExOption o) const noexcept { return (FBits & Bit(o)) != 0; }
  constexpr void Include(RegExOption o) noexcept { FBits |= Bit(o); }
  friend constexpr bool operator==(RegExOptions, RegExOptions) = default;

 private:
  static constexpr std::uint32_t Bit(RegExOption o) noexcept { return 1u << static_cast<unsigned>(o); }
  std::uint32_t FBits = 0;
};

class ICapture : public virtual IInterface {
 public:
  TASKELO_INTERFACE(ICapture)
  TASKELO_INTERFACE_GUID("{A231A374-C899-4E6D-B5F5-5B23AD19E15E}")
  virtual int Index() const = 0;   // 1-based; 0 for a capture that did not take part
  virtual int Length() const = 0;
  virtual String Value() const = 0;
};

class IGroup : public virtual ICapture {
 public:
  TASKELO_INTERFACE(IGroup)
  TASKELO_INTERFACE_GUID("{17CF271E-DCAD-4DB9-BDCB-081E2C99D9FC}")
  virtual bool Success() const = 0;
};
using IGroupPtr = std::shared_ptr<IGroup>;

class IGroupCollectionEnumerator;
class IGroupCollection : public virtual IInterface {
 public:
  TASKELO_INTERFACE(IGroupCollection)
  TASKELO_INTERFACE_GUID("{5A6653EB-3DAB-4A3D-AA51-4550F51C8C4D}")
  virtual int Count() const = 0;
  // By number (0 is the whole match) or by group name; empty when there is no such group.
  virtual IGroupPtr Item(int index) const = 0;
  virtual IGroupPtr Item(StringView name) const = 0;
  virtual IGroupPtr Item(const Variant& index) const = 0;
  IGroupPtr Item(const char16_t* name) const { return Item(StringView(name)); }
  virtual std::shared_ptr<IGroupCollectionEnumerator> GetEnumerator() const = 0;
};
using IGroupCollectionPtr = std::shared_ptr<IGroupCollection>;

class IGroupCollectionEnumerator : public virtual IInterface {
 public:
  virtual bool MoveNext() = 0;
  virtual void Reset() = 0;
  virtual IGroupPtr GetCurrent() const = 0;
};

class IMatch;
using IMatchPtr = std::shared_ptr<IMatch>;

class IMatch : public virtual IGroup {
 public:
  TASKELO_INTERFACE(IMatch)
  TASKELO_INTERFACE_GUID("{CD6DF6B3-469C-4C76-A2FE-6871B168B824}")
  virtual IGroupCollectionPtr Groups() const = 0;
  // The next match after this one in the same subject (successful or not).
  virtual IMatchPtr NextMatch() const = 0;
  // The replacement text for this match (see Replace for the syntax).
  virtual String Result(StringView replacement) const = 0;
};

class IMatchCollectionEnumerator;
class IMatchCollection : public virtual IInterface {
 public:
  TASKELO_INTERFACE(IMatchCollection)
  TASKELO_INTERFACE_GUID("{8E5660CB-E98A-4E54-BD9E-E643A2EF9B78}")
  virtual int Count() const = 0;
  virtual IMatchPtr Item(int index) const = 0;  // empty when out of range
  virtual std::shared_ptr<IMatchCollectionEnumerator> GetEnumerator() const = 0;
};
using IMatchCollectionPtr = std::shared_ptr<IMatchCollection>;

class IMatchCollectionEnumerator : public virtual IInterface {
 public:
  virtual bool MoveNext() = 0;
  virtual void Reset() = 0;
  virtual IMatchPtr GetCurrent() const = 0;
};

using TMatchEvaluator = std::function<String(const IMatchPtr& match)>;

// Replacement texts: "$n", "\n" and "${n}" insert group n ("$12" is group 12 when the pattern
// has that many groups, else group 1 and "2"); "${name}" and "\g<name>" a named group; "$&" the
// match; "$`" the text before it, "$'" the text after it, "$_" the whole subject, "$+" the
// highest-numbered group; "$$", "\$" and "\\" a literal "$" or "\"; "\U", "\L" (upper, lower)
// and "\F", "\I" (lower with the first character upper) before a group reference change its
// case (the letters may be lower case). Anything else is copied as it is.
class IRegularExpression : public virtual IInterface {
 public:
  TASKELO_INTERFACE(IRegularExpression)
  TASKELO_INTERFACE_GUID("{5CC9C32E-4F7E-408B-B415-8D72F1E93052}")
  virtual IMatchPtr Match(StringView input) = 0;
  virtual IMatchPtr Match(StringView input, int start) = 0;
  virtual IMatchPtr Match(StringView input, int start, int length) = 0;
  virtual bool IsMatch(StringView input) = 0;
  virtual bool IsMatch(StringView input, int start) = 0;
  virtual String Replace(StringView input, StringView replacement) = 0;
  virtual String Replace(StringView input, const TMatchEvaluator& evaluator) = 0;
  // The first count matches; a negative count means all.
  virtual String Replace(StringView input, StringView replacement, int count) = 0;
  virtual String Replace(StringView input, const TMatchEvaluator& evaluator, int count) = 0;
  virtual IMatchCollectionPtr Matches(StringView input) = 0;
  virtual IMatchCollectionPtr Matches(StringView input, int start) = 0;
  virtual std::vector<String> Split(StringView input) = 0;  // limit 100
  virtual std::vector<String> Split(StringView input, int count) = 0;
  // Pieces between matches (plus the highest group's text after each piece when the pattern
  // has groups); at most count pieces, the last holding the rest; count <= 0 is no limit.
  virtual std::vector<String> Split(StringView input, int count, int start) = 0;
};
using IRegularExpressionPtr = std::shared_ptr<IRegularExpression>;

// One-call functions; each builds its own regular expression.
class RegEx {
 public:
  static IRegularExpressionPtr NewRegularExpression(StringView pattern);
  static IRegularExpressionPtr NewRegularExpression(StringView pattern, RegExOptions options);
  static bool IsMatch(StringView input, StringView pattern, RegExOptions options = {});
  static IMatchPtr Match(StringView input, StringView pattern, RegExOptions options = {});
  static IMatchCollectionPtr Matches(StringView input, StringView pattern, RegExOptions options = {});
  static String Replace(StringView input, StringView pattern, StringView replacement, RegExOptions options = {});
  static String Replace(StringView input, StringView pattern, const TMatchEvaluator& evaluator,
                        RegExOptions options = {});
  static std::vector<String> Split(StringView input, StringView pattern, RegExOptions options = {});
  // A backslash before each of \ [ ] ^ $ . | ? * + ( ) { }, CR LF as "\r\n"; with wildcards,
  // "*" becomes "(.*)" and "?" becomes "(.)".
  static String Escape(StringView text, bool useWildcards = false);
};

}  // namespace taskelo
