/*
 * Passes each reported password value to the witnesses of the current thread, which form a chain
 * from the innermost outwards, and replaces remembered values in texts.
 */
#include "core/variables/secret_witness.h"

#include <algorithm>

namespace taskelo {

namespace {

thread_local TSecretWitness* tInnermost = nullptr;

}  // namespace

TSecretWitness::TSecretWitness(TListener listener) : FListener(std::move(listener)), FOuter(tInnermost) {
  tInnermost = this;
}

TSecretWitness::~TSecretWitness() { tInnermost = FOuter; }

void TSecretWitness::Report(const String& clearText) {
  if (clearText.empty()) return;
  for (TSecretWitness* w = tInnermost; w; w = w->FOuter)
    if (w->FListener) w->FListener(clearText);
}

void TSecretSet::Add(const String& clearText) {
  // An empty secret would match at every position in Mask, so it never enters the set.
  if (clearText.empty() || std::find(FSecrets.begin(), FSecrets.end(), clearText) != FSecrets.end()) return;
  // Inserting before the first shorter entry keeps the order: with "abc" present, "abcdef" goes in
  // front, and the text "abcdef" becomes "****", not "****def".
  const auto at = std::find_if(FSecrets.begin(), FSecrets.end(),
                               [&](const String& s) { return s.size() < clearText.size(); });
  FSecrets.insert(at, clearText);
}

String TSecretSet::Mask(const String& text) const {
  String buffer;
  const String& masked = Mask(text, buffer);
  return &masked == &text ? text : buffer;
}

const String& TSecretSet::Mask(const String& text, String& buffer) const {
  // Most texts hold no secret: copy only from the first one found.
  const String* current = &text;
  for (const String& secret : FSecrets) {
    std::size_t at = current->find(secret);
    if (at == String::npos) continue;
    if (current != &buffer) {
      buffer = text;
      current = &buffer;
    }
    do {
      buffer.replace(at, secret.size(), cMaskedSecret);
      // The search resumes behind the inserted mask, so this pass never matches its own output.
      at += std::char_traits<char16_t>::length(cMaskedSecret);
    } while ((at = buffer.find(secret, at)) != String::npos);
  }
  return *current;
}

}  // namespace taskelo
