/*
 * Checks that the expose attributes hand back their constructor arguments unchanged and that the
 * exclusion lookup compares whole names with case respected.
 */
#include <gtest/gtest.h>

#include "core/foundation/metadata/attributes.h"

namespace taskelo {
namespace {

TEST(ExposeAttributes, FieldsInConstructorOrder) {
  ExposePropertiesAttribute a(true, false, true, u"X");
  EXPECT_TRUE(a.IncludeInherited());
  EXPECT_FALSE(a.ExposePublic());
  EXPECT_TRUE(a.ExposePublished());
  EXPECT_EQ(a.Excluded(), u"X");
  DotNetAddOverLoadAttribute o(u"GetFile2", u"GetFile");
  EXPECT_EQ(o.OverloadName(), u"GetFile2");
  EXPECT_EQ(o.Alias(), u"GetFile");
  EXPECT_EQ(ExposePropertyAttribute(u"Items").Alias(), u"Items");
}

TEST(ExposeAttributes, IsExcludedMatchesWholeNames) {
  // The list mixes a comma followed by a space with a bare semicolon, so both separators are
  // covered, and Remove has to match without the space in front of it.
  ExposeMethodsAttribute a(true, true, true, u"AddFilter, Remove;Clear");
  const std::pair<const char16_t*, bool> cases[] = {
      {u"AddFilter", true}, {u"Remove", true}, {u"Clear", true},
      {u"Add", false},  // a part of an excluded name is not excluded
      {u"Filter", false}, {u"remove", false}, {u"", false},
  };
  for (const auto& [name, excluded] : cases) EXPECT_EQ(a.IsExcluded(name), excluded) << ToUTF8(name);
}

}  // namespace
}  // namespace taskelo
