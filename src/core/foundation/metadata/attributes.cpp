/*
 * Splits the excluded-names text into whole names once, at construction, so that a later lookup
 * compares names and parses nothing.
 */
#include "core/foundation/metadata/attributes.h"

#include <algorithm>

namespace taskelo {

ExposeBaseAttribute::ExposeBaseAttribute(bool includeInherited, bool exposePublic, bool exposePublished,
                                         StringView excluded)
    : FExposePublic(exposePublic), FExposePublished(exposePublished), FExcluded(excluded),
      FIncludeInherited(includeInherited) {
  String current;
  for (char16_t c : FExcluded) {
    // Everything up to the blank separates, tabs and line breaks too, and empty pieces are
    // dropped: "Add, ;Clear" gives Add and Clear.
    if (c == u',' || c == u';' || c <= u' ') {
      if (!current.empty()) FExcludedNames.push_back(std::move(current));
      current.clear();
    } else {
      current += c;
    }
  }
  if (!current.empty()) FExcludedNames.push_back(std::move(current));
}

bool ExposeBaseAttribute::IsExcluded(StringView name) const {
  if (name.empty()) return false;
  return std::any_of(FExcludedNames.begin(), FExcludedNames.end(), [name](const String& n) { return n == name; });
}

}  // namespace taskelo
