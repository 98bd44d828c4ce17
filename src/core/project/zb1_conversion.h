// The version-1 project conversion: turns the text of a first-generation project file (XML in the
// maker's old schema namespace) into the text of a legacy KDXML document holding one project with
// a main action list, an optional failure action list and the project variables, which the
// legacy project reader then loads and upgrades. The hosts call it; nothing inside the library
// does.
#pragma once

#include "core/base/strings.h"

namespace taskelo {

// The schema namespace declaration a version-1 file carries (and the conversion removes).
extern const char16_t* const cZB1SchemaDeclaration;

// Raises Exception "Not a stavor 1 project file" when the text lacks the declaration; returns
// an empty text when the converted text does not parse or holds no root action.
String ConvertZB1Project(const String& text);

}  // namespace taskelo
