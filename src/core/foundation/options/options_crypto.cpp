/*
 * Carries the default algorithm as a number between the options store and the setting kept by the
 * base class, and registers the group under the category and name by which CryptoOptions finds it,
 * so RegisterOptionsCrypto has to run first.
 */
#include "core/foundation/options/options_crypto.h"

#include "core/foundation/metadata/class_info.h"

namespace taskelo {

TASKELO_DEFINE_META(TCryptoOptionsObject, TZBOptionsObject) {
  meta.PropertyFn<int>(
      u"DefaultCryptoAlgorithm",
      [](const TCryptoOptionsObject& o) { return static_cast<int>(o.GetDefaultCryptoAlgorithm()); },
      [](TCryptoOptionsObject& o, const int& v) {
        // Any number but 1 becomes Blowfish, so 7 does too, and unlike LoadOptions this path
        // reports nothing.
        o.SetDefaultCryptoAlgorithm(v == 1 ? TCryptoAlgorithm::AES256 : TCryptoAlgorithm::Blowfish);
      });
}

void TCryptoOptionsObject::SaveOptions(const IZBOptionsWriterPtr& writer) {
  TZBOptionsObject::SaveOptions(writer);
  writer->WriteInteger(u"DefaultCryptoAlgorithm", static_cast<int>(GetDefaultCryptoAlgorithm()));
}

void TCryptoOptionsObject::LoadOptions(const IZBOptionsReaderPtr& reader) {
  TZBOptionsObject::LoadOptions(reader);
  // The default 0 is Blowfish's ordinal, so a missing entry selects it without an error report. A
  // stored 5 is reported and then falls to Blowfish below.
  const int ordinal = reader->ReadInteger(u"DefaultCryptoAlgorithm", 0);
  if (ordinal != 0 && ordinal != 1)
    ReportOptionsLoadError(u"Options Encryption: DefaultCryptoAlgorithm " + IntToStr(ordinal) +
                           u" is not an algorithm; Blowfish is used");
  SetDefaultCryptoAlgorithm(ordinal == 1 ? TCryptoAlgorithm::AES256 : TCryptoAlgorithm::Blowfish);
}

TCryptoAlgorithm TCryptoOptionsObject::GetDefaultCryptoAlgorithm() const {
  return CryptoAlgorithm();
}

void TCryptoOptionsObject::SetDefaultCryptoAlgorithm(TCryptoAlgorithm value) {
  SetCryptoAlgorithm(value);
}

void RegisterOptionsCrypto() {
  OptionsService()->RegisterOption(TZBOptionsObjectClass::Of<TCryptoOptionsObject>(), u"LOGOPT");
}

ICryptoOptionsPtr CryptoOptions() {
  return Supports<ICryptoOptions>(
      OptionsService()->LookupOptionsObject(TCryptoOptionsObject::GetCategory(), TCryptoOptionsObject::GetName()));
}

}  // namespace taskelo
