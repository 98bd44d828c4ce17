// The attributes with which a class says what the scripting layer shows of it to scripts. They
// are placed with the class metadata (ClassAttr on a class, Attr on a member) and read by the
// dispatch wrappers and the class-info cache.
#pragma once

#include "core/base/export.h"

#include <vector>

#include "core/foundation/metadata/class_info.h"
#include "core/base/strings.h"

namespace taskelo {
TASKELO_API_BEGIN

// Which methods or properties of a class scripts see: inherited ones or not, public and
// published ones or not, minus the excluded names.
class ExposeBaseAttribute : public TCustomAttribute {
 public:
  ExposeBaseAttribute(bool includeInherited, bool exposePublic, bool exposePublished, StringView excluded = {});

  bool ExposePublic() const noexcept { return FExposePublic; }
  bool ExposePublished() const noexcept { return FExposePublished; }
  const String& Excluded() const noexcept { return FExcluded; }
  bool IncludeInherited() const noexcept { return FIncludeInherited; }

  // True when `name` is one of the excluded names. Excluded holds names separated by commas,
  // semicolons or blanks; a name matches only as a whole (case-sensitive), so excluding
  // "AddFilter" does not hide "Add".
  bool IsExcluded(StringView name) const;

 private:
  bool FExposePublic;
  bool FExposePublished;
  String FExcluded;
  bool FIncludeInherited;
  std::vector<String> FExcludedNames;
};

class ExposeMethodsAttribute : public ExposeBaseAttribute {
 public:
  using ExposeBaseAttribute::ExposeBaseAttribute;
};

class ExposePropertiesAttribute : public ExposeBaseAttribute {
 public:
  using ExposeBaseAttribute::ExposeBaseAttribute;
};

// Exposes one property, under another name when the alias is not empty.
class ExposePropertyAttribute : public TCustomAttribute {
 public:
  explicit ExposePropertyAttribute(StringView alias = {}) : FAlias(alias) {}
  const String& Alias() const noexcept { return FAlias; }

 private:
  String FAlias;
};

// Shows a member to scripts under another name.
class MemberAliasAttribute : public TCustomAttribute {
 public:
  explicit MemberAliasAttribute(StringView alias) : FAlias(alias) {}
  const String& Alias() const noexcept { return FAlias; }

 private:
  String FAlias;
};

// Hides a member from scripts.
class MemberHideAttribute : public TCustomAttribute {};

// Adds a named overload of a method for managed scripts, under an alias.
class DotNetAddOverLoadAttribute : public TCustomAttribute {
 public:
  DotNetAddOverLoadAttribute(StringView overloadName, StringView alias) : FOverloadName(overloadName), FAlias(alias) {}
  const String& OverloadName() const noexcept { return FOverloadName; }
  const String& Alias() const noexcept { return FAlias; }

 private:
  String FOverloadName;
  String FAlias;
};

TASKELO_API_END
}  // namespace taskelo
