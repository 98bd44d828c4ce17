// The secrets the process has met, and the one place that keeps them out of what it shows.
//
// A password's value reaches a shown text by many roads: an action's message, an expanded log
// title, a list parameter's line, a script's log line, print or error, a called list's or an
// included project's messages. Instead of each road masking what it knows, every password value
// is registered here when it becomes known (a password variable is reset, set or read, a value is
// forced to the password type), and the texts the run shows are masked where they all pass: the
// message channel, before a record reaches the run log and the console, and the console's own
// line writer. A text an expression function derives from a secret (ToUpper, SubString ...) is
// registered too when it has four characters or more.
//
// Each value registers its forms too (secret_forms.h): as a script's repr or JSON escapes it, as a
// URL percent-encodes it, its full upper and lower case. They are made once, when the value is
// first registered; masking looks for all of them in one scan.
//
// What stays true:
// - Registration only grows: a value once known as a secret is masked for the rest of the
//   process (in the console runner a process is one run). A run's parallel lists, scripts and
//   watchdog threads all register here, so no thread's knowledge can miss another's text.
// - Matching ignores letter case (each UTF-16 unit folded to lower case), so an upper-cased copy
//   is masked whatever function made it. Occurrences that overlap are masked as one "****".
// - With no secret known, masking is one atomic load and hands back the text itself.
#pragma once

#include "core/base/strings.h"

namespace taskelo {

// What stands in a shown text for a password's value.
inline constexpr char16_t cMaskedSecret[] = u"****";

class TSecretRegistry {
 public:
  // Registers a password's value with its forms; the empty text and asterisks alone are no secret.
  static void Add(StringView clearText);
  // Registers a text an expression function derived from source, when source is a secret (or was
  // itself derived from one) and the text has at least cMinDerivedLength characters. Numbers and
  // Booleans are never passed here.
  static void AddDerived(StringView source, StringView derived);
  static constexpr std::size_t cMinDerivedLength = 4;

  // No secret known: the common case, answered without a lock.
  static bool Empty() noexcept;
  // Whether the text, as a whole, is a known secret or one of its forms (letter case ignored).
  static bool Knows(StringView text);

  // The length of the longest secret known (UTF-16 units); 0 with none. A text that holds a
  // secret's first units at its end needs at most this many to be masked.
  static std::size_t Longest() noexcept;
  // The length of the longest end of the text that a known secret begins with (letter case
  // ignored) and is longer than: what a text shown in pieces holds back until its next piece,
  // which may complete the secret. 0 when none.
  static std::size_t PendingLength(StringView text);

  // Whether a known secret occurs anywhere in the text (what Mask would mask).
  static bool Occurs(const String& text);
  // The text with every occurrence of every secret replaced by cMaskedSecret.
  static String Mask(const String& text);
  // The same without a copy when nothing is masked: answers text itself, or buffer holding the
  // masked text.
  static const String& Mask(const String& text, String& buffer);
};

}  // namespace taskelo
