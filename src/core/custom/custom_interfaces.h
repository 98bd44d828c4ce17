// The enumerations shared by every action-package definition, with their package-file keywords,
// and the keyword conversions the package reader uses.
#pragma once

#include <cstdint>

#include "core/foundation/services/custom_action_defs.h"
#include "core/base/exceptions.h"
#include "core/base/strings.h"
#include "core/scripting/script_action.h"

namespace taskelo {

enum TZBUserActionImplType : std::uint8_t { atScript, atComObject, atDotNet, atRuntimeScript };
enum TZBUserActionBaseType : std::uint8_t { StandardAction, ExecuteProgramAction, IteratorAction, DecisionAction };
enum TZBEventParamType : std::uint8_t { ptIn, ptInOut };
enum TZBStringPropertySubtype : std::uint8_t { stDefault, stFilePath, stFolderPath, stZBVariable };

enum TZBUserActionPropertySubType : std::uint8_t { stNormal, stOption };

// The keywords the writer uses.
extern const char16_t* const ZBUserActionTypeNames[4];      // "Script", "ComObject", "DotNet", "PowerShell"
extern const char16_t* const ZBUserActionBaseTypeNames[4];  // "Standard Action" ...
extern const char16_t* const ZBUserPropertyTypeNames[6];    // "string" ...
extern const char16_t* const ZBEventParamTypeNames[2];      // "in", "inout"
// The identifiers of the base kinds ("StandardAction" ...), the default-script keys.
extern const char16_t* const ZBUserActionBaseTypeIdents[4];

// Each upper-cases its argument and compares it exactly; an unknown text raises
// "Unknown ZBUserActionType : <text>" (and likewise for the others).
TZBUserActionImplType ZBUserActionStringToType(const String& text);
TZBUserActionBaseType ZBUserActionStringToBaseType(const String& text);
TZBUserActionPropertyType ZBUserPropertyStringToType(const String& text);
TZBEventParamType ZBUserEventStringToType(const String& text);

// The package-file Boolean text: a number is true unless 0, "True"/"False" in any case, else
// the default.
bool PackageTextToBool(const String& text, bool defaultValue);

// The fixed password of enciphered ".pkgx" packages.
extern const char16_t* const kActionPackagePassword;

}  // namespace taskelo
