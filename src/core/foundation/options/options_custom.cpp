/*
 * Runs an option group whose properties come from a definition found at run time instead of from
 * code. SetOptionTypeID looks up the definition and fills the property store; loading, saving and
 * the modified check then go through that store and choose the reader or writer call by property
 * type. SetOptionTypeID therefore has to come before them. LoadOptions and IsModified both read
 * through ReadStored, so they turn a stored entry back into a value in the same way.
 */
#include "core/foundation/options/options_custom.h"

#include "core/foundation/metadata/class_info.h"
#include "core/base/date_time.h"
#include "core/base/exceptions.h"
#include "core/base/text/string_utils.h"
#include "platform/com/dispatch.h"

namespace taskelo {

namespace {

// Stands in for a CR LF pair in stored text, so that a multi-line value fits on one line: "a\r\nb"
// is written as "a##_1310_##b".
constexpr char16_t kLineBreakToken[] = u"##_1310_##";
using PT = TZBUserActionPropertyType;

bool IsText(PT type) { return type == PT::ptString || type == PT::ptStrings; }

}  // namespace

TASKELO_DEFINE_META(TZBUserOptionsObject, TZBOptionsObject) {
  meta.Property(u"PropertyStore", &TZBUserOptionsObject::InternalGetPropertyStore);
}

TZBUserOptionsObject::TZBUserOptionsObject() : FPropertyStore(CoPropertyStoreImpl::Create()) {}

std::shared_ptr<IDispatch> TZBUserOptionsObject::InternalGetPropertyStore() const {
  return Supports<IDispatch>(FPropertyStore);
}

void TZBUserOptionsObject::SetOptionTypeID(const String& id) {
  FOptionTypeID = id;
  FOptionDef = FindUserOptionsDef(id);
  FName = FOptionDef ? FOptionDef->GetOptionTitle() : String();
  FCategory = FOptionDef ? FOptionDef->GetCategory() : String();
  auto builder = Supports<IPropertyStoreBuilder>(FPropertyStore);
  // An unknown id leaves the name and category empty and adds no properties; IsModified then
  // answers false.
  if (!FOptionDef || !builder) return;
  for (int i = 0; i < FOptionDef->GetPropertyCount(); ++i) {
    auto def = FOptionDef->GetProperty(i);
    // The default goes in as the property's value, so it is what remains when LoadOptions finds no
    // stored entry or can't decipher one.
    if (def) builder->AddProperty(def->GetName(), def->GetPropertyType(), Variant(def->GetDefaultValue()));
  }
}

// False without a definition or for a name it does not list; such a value is stored as plain text.
bool TZBUserOptionsObject::IsEncrypted(const String& propertyName) const {
  if (!FOptionDef) return false;
  auto def = FOptionDef->FindProperty(propertyName);
  return def && def->GetEncrypted();
}

// False means there is no usable value, and value is then left as it was. With report false a
// failed decipherment stays silent, which is how IsModified asks.
bool TZBUserOptionsObject::ReadStored(const IZBOptionsReaderPtr& reader, const IPropertyPtr& property, Variant& value,
                                      bool report) const {
  const String name = property->GetName();
  switch (property->GetPropertyType()) {
    case PT::ptInteger: value = Variant(std::int32_t{reader->ReadInteger(name, 0)}); return true;
    case PT::ptBoolean: value = Variant(reader->ReadBool(name, true)); return true;
    case PT::ptDateTime: value = Variant::FromDate(reader->ReadDateTime(name, Now())); return true;
    case PT::ptDouble: value = Variant(reader->ReadFloat(name, 0)); return true;
    case PT::ptString:
    case PT::ptStrings: {
      String text = reader->ReadString(name, u"");
      if (IsEncrypted(name)) {
        try {
          // Deciphering comes before the line breaks are restored, the reverse of SaveOptions,
          // because the token is inside the enciphered text.
          text = DecryptString(text);
        } catch (const Exception& e) {
          if (report)
            ReportOptionsLoadError(u"Options " + FName + u": the enciphered value of " + name +
                                   u" could not be deciphered (" + e.Message() + u"); its default is used");
          return false;
        }
      }
      value = Variant(SuperFastStringReplace(text, kLineBreakToken, u"\r\n", TReplaceFlags(rfReplaceAll)));
      return true;
    }
  }
  return false;
}

void TZBUserOptionsObject::LoadOptions(const IZBOptionsReaderPtr& reader) {
  TZBOptionsObject::LoadOptions(reader);
  for (int i = 0; i < FPropertyStore->GetCount(); ++i) {
    auto property = FPropertyStore->GetItem(i);
    if (!reader->ValueExists(property->GetName())) continue;
    Variant value;
    if (ReadStored(reader, property, value, true)) property->SetValue(value);
  }
}

void TZBUserOptionsObject::SaveOptions(const IZBOptionsWriterPtr& writer) {
  TZBOptionsObject::SaveOptions(writer);
  for (int i = 0; i < FPropertyStore->GetCount(); ++i) {
    auto property = FPropertyStore->GetItem(i);
    const String name = property->GetName();
    switch (property->GetPropertyType()) {
      case PT::ptInteger: writer->WriteInteger(name, property->GetAsInteger()); break;
      case PT::ptBoolean: writer->WriteBool(name, property->GetAsBoolean()); break;
      case PT::ptDateTime: writer->WriteDateTime(name, property->GetAsFloat()); break;
      case PT::ptDouble: writer->WriteFloat(name, property->GetAsFloat()); break;
      case PT::ptString:
      case PT::ptStrings: {
        String text = SuperFastStringReplace(property->GetAsString(), u"\r\n", kLineBreakToken, TReplaceFlags(rfReplaceAll));
        // Enciphers the text with the token already in place; swapping the two steps would no
        // longer match ReadStored.
        if (IsEncrypted(name)) text = EncryptString(text);
        writer->WriteString(name, text);
        break;
      }
    }
  }
}

// Compares the current values with what is stored now, not with a flag. Dates and doubles must
// match exactly, with no tolerance.
bool TZBUserOptionsObject::IsModified() {
  if (FName.empty()) return false;
  for (int i = 0; i < FPropertyStore->GetCount(); ++i) {
    auto property = FPropertyStore->GetItem(i);
    auto reader = NewOptionsReader(FCustomOptionType);
    reader->SetKey(FName, false);
    // A property that was never saved counts as modified, even while it still has its default.
    if (!reader->ValueExists(property->GetName())) return true;
    Variant stored;
    // An entry that can't be deciphered also counts as modified.
    if (!ReadStored(reader, property, stored, false)) return true;
    if (IsText(property->GetPropertyType())) {
      // Both sides are plain text with real line breaks here, since ReadStored has undone the
      // encryption and the token.
      if (stored.AsString() != property->GetAsString()) return true;
    } else if (property->GetPropertyType() == PT::ptInteger) {
      if (stored.AsInteger() != property->GetAsInteger()) return true;
    } else if (property->GetPropertyType() == PT::ptBoolean) {
      if (stored.AsBoolean() != property->GetAsBoolean()) return true;
    } else if (stored.AsDouble() != property->GetAsFloat()) {
      return true;
    }
  }
  return false;
}

}  // namespace taskelo
