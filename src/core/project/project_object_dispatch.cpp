/*
 * Turns bad script calls into EVariantError. The object helper goes through the index check first,
 * so a short argument list is reported as missing before the type of the argument is looked at.
 */
#include "core/project/project_object_dispatch.h"

#include "core/base/exceptions.h"

namespace taskelo {

const Variant& DispatchArg(const std::vector<Variant>& args, std::size_t index, const String& member) {
  // The index is zero-based but the message counts from one: index 0 is reported as argument 1.
  if (index >= args.size())
    throw EVariantError(u"Member " + member + u": argument " + IntToStr(static_cast<std::int64_t>(index + 1)) +
                        u" is missing");
  return args[index];
}

IProjectObjectPtr DispatchProjectObjectArg(const std::vector<Variant>& args, std::size_t index,
                                           const String& member) {
  const Variant& v = DispatchArg(args, index, member);
  auto obj = v.IsObject() ? Supports<IProjectObject>(v.AsObject()) : nullptr;
  if (!obj)
    throw EVariantError(u"Member " + member + u": argument " + IntToStr(static_cast<std::int64_t>(index + 1)) +
                        u" is not a project object");
  return obj;
}

void RaiseUnknownDispID(int dispID) { throw EVariantError(u"Unknown member id " + IntToStr(dispID)); }

}  // namespace taskelo
