/*
 * Pins down the numbers and names of the core enumerations and the behaviour of their set type.
 * The first test fixes selected ordinals, the second compares the type information with the
 * enumerators in both directions, and the rest cover display names for variable types and set
 * operations. Inserting or reordering an enumerator before a checked one makes these tests fail.
 */
#include <gtest/gtest.h>

#include "core/base/types.h"

namespace taskelo {
namespace {

TEST(CoreTypes, OrdinalsAreFixed) {
  EXPECT_EQ(pfInvalid, 0);
  EXPECT_EQ(qx5, 5);
  EXPECT_EQ(cCurrentProjectFileVersion, qx5);
  EXPECT_EQ(static_cast<int>(TSteppingCommand::SkipPauseInterval), 6);
  EXPECT_EQ(asInteruptStopping, 0);
  EXPECT_EQ(asRunning, 7);
  // This states the relation itself: stopped ranks below running, whatever their exact numbers.
  EXPECT_LT(asStopped, asRunning);
  EXPECT_EQ(eoIncludeSearch, 13);
  EXPECT_EQ(btPassword, 6);
  EXPECT_EQ(atRunActionListAction, 13);
  EXPECT_EQ(atIncludeProjectAction, 18);
  EXPECT_EQ(mbMatchCountToVariable, 10);
  EXPECT_EQ(bsCompletedSkipped, 9);
  EXPECT_EQ(static_cast<int>(Debug), 4);
}

TEST(CoreTypes, ValueNamesMatchOrdinals) {
  struct Case {
    // A reference is enough because the type information outlives the table; it is not built anew
    // for the row.
    const TTypeInfo& type;
    int count;
    int ordinal;
    const char16_t* name;
  };
  // Each row gives the number of enumerators, then one sample ordinal with its name. The counts
  // agree with the ordinals fixed above: btPassword is 6, the last of 7 variable types counted
  // from 0.
  const Case cases[] = {
      {TypeInfoOf<TZBActionStatus>(), 10, bsDoNotUseRemoved_SwitchingList, u"bsDoNotUseRemoved_SwitchingList"},
      {TypeInfoOf<TStatusTag>(), 5, Warning, u"Warning"},
      {TypeInfoOf<TMessageGroupType>(), 6, gtOther, u"gtOther"},
      {TypeInfoOf<TIncludedAttributes>(), 3, FilesAndDirectories, u"FilesAndDirectories"},
      {TypeInfoOf<TVariableScope>(), 6, vtEnvironment, u"vtEnvironment"},
      {TypeInfoOf<TProjectFileVersion>(), 6, qx3, u"qx3"},
      {TypeInfoOf<TSteppingMode>(), 3, static_cast<int>(TSteppingMode::SteppingOver), u"SteppingOver"},
      {TypeInfoOf<TTargetState>(), 8, asPaused, u"asPaused"},
      {TypeInfoOf<TExportFormat>(), 3, efText, u"efText"},
      {TypeInfoOf<TLogExportHtmlTheme>(), 3, static_cast<int>(TLogExportHtmlTheme::Unset), u"Unset"},
      {TypeInfoOf<TLogExportHTMLStyle>(), 3, static_cast<int>(TLogExportHTMLStyle::Tree), u"Tree"},
      {TypeInfoOf<TZBLogExportOption>(), 14, eoIncludeLineNumbers, u"eoIncludeLineNumbers"},
      {TypeInfoOf<TVariableType>(), 7, btDateTime, u"btDateTime"},
      {TypeInfoOf<TZBActionType>(), 19, atExitLoop, u"atExitLoop"},
      {TypeInfoOf<TScriptParamType>(), 2, ptVar, u"ptVar"},
      {TypeInfoOf<TScriptType>(), 2, stFunction, u"stFunction"},
      {TypeInfoOf<TMonitorMatchMode>(), 3, mmRegex, u"mmRegex"},
      {TypeInfoOf<TMonitorBehaviour>(), 11, mbSuppressNonMatching, u"mbSuppressNonMatching"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(ToUTF8(c.type.Name));
    EXPECT_EQ(c.type.EnumCount(), c.count);
    EXPECT_EQ(c.type.GetEnumName(c.ordinal), c.name);
    // The name must lead back to the same ordinal, so both lookup directions are covered.
    EXPECT_EQ(c.type.GetEnumValue(c.name), c.ordinal);
  }
  EXPECT_EQ(TypeInfoOf<TVariableTypes>().Name, u"TVariableTypes");
  // Addresses are compared, so the set type has to refer to the one shared description of its
  // element type and not to a copy.
  EXPECT_EQ(TypeInfoOf<TVariableTypes>().ElementType, &TypeInfoOf<TVariableType>());
}

TEST(CoreTypes, VariableTypeNames) {
  const std::pair<TVariableType, const char16_t*> names[] = {
      {btVariant, u"Variant"}, {btString, u"String"},     {btInteger, u"Integer"},  {btDouble, u"Double"},
      {btDateTime, u"DateTime"}, {btBoolean, u"Boolean"}, {btPassword, u"Password"},
  };
  for (const auto& [type, name] : names) EXPECT_EQ(TVariableTypeHelper::Name(type), name);
  try {
    // 7 is one past btPassword, the highest variable type, and has to raise instead of yielding
    // some name.
    TVariableTypeHelper::Name(static_cast<TVariableType>(7));
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), u"Invalid Variable Type");
  }
}

TEST(CoreTypes, EnumSets) {
  TVariableTypes s{btString, btPassword};
  EXPECT_TRUE(s.Contains(btPassword));
  EXPECT_FALSE(s.Contains(btInteger));
  // Both calls change the set in place and can be chained: {String, Password} becomes {Password},
  // then {Integer, Password}.
  s.Exclude(btString).Include(btInteger);
  // The extra parentheses keep the macro from splitting its argument at the comma inside the
  // braces.
  EXPECT_EQ(s, (TVariableTypes{btInteger, btPassword}));
  EXPECT_TRUE((s - TVariableTypes{btInteger, btPassword}).IsEmpty());
}

}  // namespace
}  // namespace taskelo
