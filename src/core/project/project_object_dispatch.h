// Small helpers shared by the script faces of the project-object and property-set classes:
// reading a member's arguments and reporting a bad call.
#pragma once

#include <memory>
#include <vector>

#include "core/base/variant.h"
#include "core/project/project_object_interfaces.h"

namespace taskelo {

// Argument index of args; raises EVariantError "Member <member>: argument <n> is missing" when
// the script passed fewer.
const Variant& DispatchArg(const std::vector<Variant>& args, std::size_t index, const String& member);
// The argument as a project object; raises EVariantError "Member <member>: argument <n> is not
// a project object" when it is not one.
IProjectObjectPtr DispatchProjectObjectArg(const std::vector<Variant>& args, std::size_t index,
                                           const String& member);
// Raises EVariantError "Unknown member id <id>".
[[noreturn]] void RaiseUnknownDispID(int dispID);

}  // namespace taskelo
