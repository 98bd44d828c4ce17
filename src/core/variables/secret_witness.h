// Password values kept out of what the system shows: the messages it composes, the run log and
// its exports, the console.
//
// A value may reach a message by many roads: an expansion, a direct read of a variable, a value
// stored into a password variable, an error text that quotes a value. Rather than each message
// knowing where its parts came from, the variables report every password value that is read
// from or stored into them to the witnesses installed on the reading thread. The work that
// installed a witness (an action's run) keeps what it heard and passes every text it shows
// through MaskSecrets, so that each part that came from a password reads "****". A copy that the
// user makes into a text variable is no longer a password's value and shows where used later.
#pragma once

#include <functional>
#include <vector>

#include "core/base/strings.h"

namespace taskelo {

// What stands in a shown text for a password's value.
inline constexpr char16_t cMaskedSecret[] = u"****";

class TSecretWitness {
 public:
  using TListener = std::function<void(const String& clearText)>;
  // Installed on the calling thread until destroyed; witnesses nest, and each one hears what is
  // reported while it is installed. Destroy on the thread that made it, innermost first.
  explicit TSecretWitness(TListener listener);
  ~TSecretWitness();
  TSecretWitness(const TSecretWitness&) = delete;
  TSecretWitness& operator=(const TSecretWitness&) = delete;

  // Called where a password's clear value is read or stored; the empty text is no secret.
  static void Report(const String& clearText);

 private:
  TListener FListener;
  TSecretWitness* FOuter;
};

// The set of secrets one piece of work has heard, longest first so that a secret holding another
// is masked whole.
class TSecretSet {
 public:
  void Add(const String& clearText);
  bool Empty() const noexcept { return FSecrets.empty(); }
  void Clear() noexcept { FSecrets.clear(); }
  // The text with every occurrence of every secret replaced by cMaskedSecret.
  String Mask(const String& text) const;
  // The same, without a copy when nothing is masked: returns text itself, or buffer holding
  // the masked text.
  const String& Mask(const String& text, String& buffer) const;

 private:
  std::vector<String> FSecrets;
};

}  // namespace taskelo
