// ISerializationCipherSource: where the project file formats get the cipher of stored secrets.
// The readers and writers ask the root object being read or written for it, so they need no
// knowledge of the project model above them; the project (and its per-run proxy) implements it.
#pragma once

#include "core/base/interface.h"
#include "core/base/secrets/crypto.h"

namespace taskelo {

class ISerializationCipherSource : public virtual IInterface {
 public:
  TASKELO_INTERFACE(ISerializationCipherSource)
  // The algorithm that enciphers the properties marked SerializeEncrypted.
  virtual TCryptoAlgorithm GetCryptoAlgorithm() = 0;
};
using ISerializationCipherSourcePtr = std::shared_ptr<ISerializationCipherSource>;

// The cipher of the object being read or written: its own when it is a cipher source, else
// Blowfish, the cipher of files written before the choice existed.
template <class T>
TCryptoAlgorithm CipherOf(const std::shared_ptr<T>& root) {
  const auto source = Supports<ISerializationCipherSource>(root);
  return source ? source->GetCryptoAlgorithm() : TCryptoAlgorithm::Blowfish;
}

}  // namespace taskelo
