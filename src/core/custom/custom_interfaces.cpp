/*
 * Turns the keywords of a package file into enumeration values and back. Writers index the name
 * tables with the enumeration value, while readers hand attribute text to the conversion
 * functions, which ignore case and raise an exception for an unknown word. Boolean attributes go
 * through PackageTextToBool, which falls back to a default instead of raising.
 */
#include "core/custom/custom_interfaces.h"

namespace taskelo {

const char16_t* const ZBUserActionTypeNames[4] = {u"Script", u"ComObject", u"DotNet", u"PowerShell"};
const char16_t* const ZBUserActionBaseTypeNames[4] = {u"Standard Action", u"Execute Program Action",
                                                      u"Iterator Action", u"Decision Action"};
const char16_t* const ZBUserPropertyTypeNames[6] = {u"string",  u"strings",  u"integer",
                                                    u"boolean", u"datetime", u"double"};
const char16_t* const ZBEventParamTypeNames[2] = {u"in", u"inout"};
const char16_t* const ZBUserActionBaseTypeIdents[4] = {u"StandardAction", u"ExecuteProgramAction",
                                                       u"IteratorAction", u"DecisionAction"};
const char16_t* const kActionPackagePassword = u"pqrw&829#*ZXCV";

TZBUserActionImplType ZBUserActionStringToType(const String& text) {
  String s = UpperCase(text);
  if (s == u"SCRIPT") return atScript;
  if (s == u"COMOBJECT") return atComObject;
  if (s == u"DOTNET") return atDotNet;
  // Two keywords lead to one value, but the name table holds PowerShell at that value, so a type
  // read as RuntimeScript is written back as PowerShell.
  if (s == u"RUNTIMESCRIPT" || s == u"POWERSHELL") return atRuntimeScript;
  throw Exception(u"Unknown ZBUserActionType : " + text);
}

TZBUserActionBaseType ZBUserActionStringToBaseType(const String& text) {
  String s = UpperCase(text);
  if (s == u"STANDARD ACTION") return StandardAction;
  if (s == u"EXECUTE PROGRAM ACTION") return ExecuteProgramAction;
  if (s == u"ITERATOR ACTION") return IteratorAction;
  if (s == u"DECISION ACTION") return DecisionAction;
  throw Exception(u"Unknown ZBUserActionBaseType : " + text);
}

TZBUserActionPropertyType ZBUserPropertyStringToType(const String& text) {
  String s = UpperCase(text);
  static const char16_t* const keys[6] = {u"STRING", u"STRINGS", u"INTEGER", u"BOOLEAN", u"DATETIME", u"DOUBLE"};
  // The loop index becomes the enumeration value, so keys must follow the order of that
  // enumeration and of ZBUserPropertyTypeNames.
  for (int i = 0; i < 6; ++i)
    if (s == keys[i]) return static_cast<TZBUserActionPropertyType>(i);
  throw Exception(u"Unknown ZBUserActionPropertyType : " + text);
}

TZBEventParamType ZBUserEventStringToType(const String& text) {
  String s = UpperCase(text);
  if (s == u"IN") return ptIn;
  if (s == u"INOUT") return ptInOut;
  throw Exception(u"Unknown ZBEventParamType : " + text);
}

bool PackageTextToBool(const String& text, bool defaultValue) {
  int n = 0;
  // Numbers are tried first, so -1, which the action writer stores for an enabled type, reads as
  // true.
  if (TryStrToInt(text, n)) return n != 0;
  if (SameText(text, u"True")) return true;
  if (SameText(text, u"False")) return false;
  return defaultValue;
}

}  // namespace taskelo
