// The encryption option group (per-user file, section "Taskelo\Encryption"): the default crypto
// algorithm every option group enciphers its secrets with. It keeps no value of its own: its
// value is TZBOptionsObject's class-level algorithm, so loading the group switches the
// algorithm at once, and the options list loads it before the other groups of its file.
#pragma once

#include "core/base/export.h"

#include "core/foundation/options/options_interfaces.h"

namespace taskelo {
TASKELO_API_BEGIN

class ICryptoOptions : public virtual IInterface {
 public:
  TASKELO_INTERFACE(ICryptoOptions)
  TASKELO_INTERFACE_GUID("{0D4C101E-76A1-408B-BA25-9D48E3F7E54A}")
  virtual TCryptoAlgorithm GetDefaultCryptoAlgorithm() const = 0;
  // Marks nothing modified: the next save of the options writes it anyway.
  virtual void SetDefaultCryptoAlgorithm(TCryptoAlgorithm value) = 0;
};
using ICryptoOptionsPtr = std::shared_ptr<ICryptoOptions>;

class TCryptoOptionsObject : public TZBOptionsObject, public virtual ICryptoOptions {
  TASKELO_META_CLASS(TCryptoOptionsObject, TZBOptionsObject)
 public:
  const TZBOptionsObjectClass& GetClass() const override { return TZBOptionsObjectClass::Of<TCryptoOptionsObject>(); }
  static String GetName() { return u"Encryption"; }
  static String GetCategory() { return u"Taskelo"; }
  String GetOptionKey() const override { return u"Taskelo\\Encryption"; }
  TZBOptionType GetOptionType() const override { return ktUser; }
  // "DefaultCryptoAlgorithm": the algorithm's ordinal (0 Blowfish, 1 AES256). An unknown
  // ordinal is reported and Blowfish used.
  void SaveOptions(const IZBOptionsWriterPtr& writer) override;
  void LoadOptions(const IZBOptionsReaderPtr& reader) override;

  TCryptoAlgorithm GetDefaultCryptoAlgorithm() const override;
  void SetDefaultCryptoAlgorithm(TCryptoAlgorithm value) override;
};

TASKELO_API void RegisterOptionsCrypto();
// The registered group; null when not registered.
ICryptoOptionsPtr CryptoOptions();

TASKELO_API_END
}  // namespace taskelo
