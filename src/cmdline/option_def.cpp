#include "cmdline/option_def.h"

#include "core/base/exceptions.h"
#include "core/base/format.h"

namespace taskelo {

const std::array<StringView, 11> trueStrings = {u"True", u"T", u"+", u"Yes", u"Y", u"On",
                                                u"Enable", u"Enabled", u"1", u"-1", u""};
const std::array<StringView, 9> falseStrings = {u"False", u"F", u"-", u"No", u"N",
                                                u"Off", u"Disable", u"Disabled", u"0"};

bool StringToBoolean(StringView value) {
  for (StringView word : trueStrings)
    if (SameText(word, value)) return true;
  for (StringView word : falseStrings)
    if (SameText(word, value)) return false;
  throw EConvertError(u"Invalid value, not boolean");
}

bool IsBooleanWord(StringView value) noexcept {
  if (value.empty()) return false;
  for (StringView word : trueStrings)
    if (SameText(word, value)) return true;
  for (StringView word : falseStrings)
    if (SameText(word, value)) return true;
  return false;
}

void ConvertOptionValue(const String& text, String& out) { out = text; }
void ConvertOptionValue(const String& text, bool& out) { out = StringToBoolean(text); }
void ConvertOptionValue(const String& text, int& out) { out = StrToInt(text); }
void ConvertOptionValue(const String& text, std::int64_t& out) { out = StrToInt64(text); }

void ConvertOptionValue(const String& text, double& out) {
  // Surrounding blanks are not part of a number on a command line.
  if (text != Trim(text)) throw EConvertError(Format(u"'%s' is not a valid floating point value", {text}));
  out = StrToFloat(text);
}

TOptionDefinitionBase::TOptionDefinitionBase(String longName, String shortName, String helpText, bool hasValue,
                                             bool isUnnamed)
    : FLongName(std::move(longName)),
      FShortName(std::move(shortName)),
      FHelpText(std::move(helpText)),
      FHasValue(hasValue),
      FIsUnnamed(isUnnamed) {}

void TOptionDefinitionBase::Invoke(const String& value) {
  // Found even when the text then fails to convert: the conversion error is the one message
  // the user needs, not a second "was not specified".
  FWasFound = true;
  SetValue(value);
}

}  // namespace taskelo
