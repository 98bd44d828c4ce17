// Property values read from project files: any text set on a property of every kind must give
// a value or a clear conversion error, never a crash.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/foundation/metadata/class_info.h"
#include "core/foundation/metadata/rtti.h"
#include "core/base/types.h"
#include "core/base/weak_reference.h"

namespace taskelo {

class TFuzzProps : public TInterfacedObject, public virtual IMetaObject {
  TASKELO_META_CLASS(TFuzzProps, void)
  String FText;
  int FInt = 0;
  std::uint32_t FCard = 0;
  std::int64_t FBig = 0;
  bool FFlag = false;
  double FFloat = 0;
  float FSingle = 0;
  char16_t FChar = 0;
  TVariableType FType = btVariant;
  TZBLogExportOptions FOptions;
  TStringList FLines;
  Variant FValue;
};

TASKELO_DEFINE_META(TFuzzProps, void) {
  meta.Property(u"Text", &TFuzzProps::FText);
  meta.Property(u"Int", &TFuzzProps::FInt);
  meta.Property(u"Card", &TFuzzProps::FCard);
  meta.Property(u"Big", &TFuzzProps::FBig);
  meta.Property(u"Flag", &TFuzzProps::FFlag);
  meta.Property(u"Float", &TFuzzProps::FFloat);
  meta.Property(u"Single", &TFuzzProps::FSingle);
  meta.Property(u"Char", &TFuzzProps::FChar);
  meta.Property(u"Type", &TFuzzProps::FType);
  meta.Property(u"Options", &TFuzzProps::FOptions);
  meta.Property(u"Lines", &TFuzzProps::FLines);
  meta.Property(u"Value", &TFuzzProps::FValue);
}

}  // namespace taskelo

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace taskelo;
  if (size > 4096) return 0;
  const String text = FromUTF8(std::string_view(reinterpret_cast<const char*>(data), size));
  auto obj = std::make_shared<TFuzzProps>();
  for (const TMetaProperty* p : TFuzzProps::MetaClass().Properties()) {
    try {
      TValueUtils::SetPropAsString(*obj, p, text);
    } catch (const EConvertError&) {
      // bad text for this kind: reported, not a crash
    } catch (const EVariantError&) {
    }
    (void)TValueUtils::GetPropAsString(*obj, p);
  }
  return 0;
}
