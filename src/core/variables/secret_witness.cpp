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
  if (clearText.empty() || std::find(FSecrets.begin(), FSecrets.end(), clearText) != FSecrets.end()) return;
  const auto at = std::find_if(FSecrets.begin(), FSecrets.end(),
                               [&](const String& s) { return s.size() < clearText.size(); });
  FSecrets.insert(at, clearText);
}

String TSecretSet::Mask(const String& text) const {
  String out = text;
  for (const String& secret : FSecrets) {
    std::size_t at = 0;
    while ((at = out.find(secret, at)) != String::npos) {
      out.replace(at, secret.size(), cMaskedSecret);
      at += std::char_traits<char16_t>::length(cMaskedSecret);
    }
  }
  return out;
}

}  // namespace taskelo
