// Set Variable, Append To Variable, Reset, If Variable Defined and Define Variable.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "builtin_fixture.h"
#include "core/builtin/variable_actions.h"
#include "core/engine/target_root.h"
#include "core/foundation/metadata/class_info.h"
#include "core/init/core_init.h"
#include "core/project/application.h"
#include "core/project/project_interfaces.h"

namespace taskelo {
namespace {

using namespace test_support;

// Returns an action that is not yet in a tree. A test may add it first, or hand it straight to
// Run. The defaults give a plain set with no modifier and no forced type.
std::shared_ptr<TSetVariableAction> SetAction(const String& name, const String& value,
                                              TZBSetVariableModifier modifier = smNone,
                                              TZBSetVariableForceType force = ftDefault) {
  auto a = std::make_shared<TSetVariableAction>();
  a->VariableName = name;
  a->NewValue = value;
  a->Modifier = modifier;
  a->ForceType = force;
  return a;
}

// Checks the paths by which a password could show: the stored property, the description and the
// log.
TEST(SetVariable, PasswordTokenRoundTripAndMasking) {
  TBuiltinTree t;
  t.AddVariable(u"PW", u"");
  auto a = SetAction(u"PW", u"s3cret%X%", smNone, ftPassword);
  t.Add(a);
  // IsStored decides which properties go into a project file. For a password the token is stored
  // and NewValue is not, so the plain text stays out of the file.
  const TMetaProperty* token = a->GetMetaClass().FindProperty(u"Token");
  const TMetaProperty* newValue = a->GetMetaClass().FindProperty(u"NewValue");
  ASSERT_TRUE(token && newValue);
  EXPECT_TRUE(token->IsStored(*a));
  EXPECT_FALSE(newValue->IsStored(*a));
  const String enciphered = a->GetToken();
  EXPECT_NE(enciphered, a->NewValue);
  // The copy starts with an empty NewValue, so the text found after SetToken can have come from
  // the token alone.
  auto copy = SetAction(u"PW", u"", smNone, ftPassword);
  t.Add(copy);
  copy->SetToken(enciphered);
  EXPECT_EQ(copy->NewValue, u"s3cret%X%");
  EXPECT_EQ(a->GetFormattedDescription(), u"Set Variable PW to [ **** ]");

  // With expansion off, %X% is ordinary text and must reach the variable unchanged; the tree has
  // no variable X.
  a->DoExpandExpression = false;
  EXPECT_TRUE(t.Run(a));
  EXPECT_EQ(t.Value(u"PW").AsString(), u"s3cret%X%");
  EXPECT_TRUE(Contains(t.ctx->Lines(), u"Information: Variable PW set to (password): ****"));
  // No line of any status may contain the plain text, not just the line that reports the new
  // value.
  for (const auto& l : t.ctx->Lines()) EXPECT_EQ(l.find(u"s3cret"), String::npos) << l.size();
}

// The description is kept between asks: each property it shows, and the type of the variable,
// makes it anew.
TEST(SetVariable, DescriptionFollowsEveryChange) {
  TBuiltinTree t;
  // Only A exists at first. B is named by the action before it is defined, and a later row adds it
  // as a password variable.
  t.AddVariable(u"A", u"");
  auto a = SetAction(u"A", u"one");
  t.Add(a);
  EXPECT_EQ(a->GetDescription(), u"Set Variable A to [ one ]");
  // The rows build on one another, so their order matters. Masking can come from the forced type
  // or from the variable: B defined as btPassword hides "two" although ForceType is back to
  // default, a new value stays hidden, and going back to A shows "three". With ApplyToExisting the
  // value drops out of the text, which then names the modifier or, without one, the forced type.
  const struct {
    std::function<void()> change;
    const char16_t* description;
  } cases[] = {
      {[&] { a->NewValue = u"two"; }, u"Set Variable A to [ two ]"},
      {[&] { a->VariableName = u"B"; }, u"Set Variable B to [ two ]"},
      {[&] { a->Modifier = smTrim; }, u"Set Variable B to Trim[ two ]"},
      {[&] { a->ForceType = ftPassword; }, u"Set Variable B to Trim[ **** ]"},
      {[&] { a->ForceType = ftDefault; }, u"Set Variable B to Trim[ two ]"},
      {[&] { t.AddVariable(u"B", u"", btPassword); }, u"Set Variable B to Trim[ **** ]"},
      {[&] { a->NewValue = u"three"; }, u"Set Variable B to Trim[ **** ]"},
      {[&] { a->VariableName = u"A"; }, u"Set Variable A to Trim[ three ]"},
      {[&] { a->ApplyToExisting = true; }, u"Set Variable [ Trim variable A ]"},
      {[&] { a->Modifier = smNone; }, u"Force variable A to a Default"},
      {[&] { a->ForceType = ftInteger; }, u"Force variable A to a Integer"},
  };
  for (const auto& c : cases) {
    c.change();
    EXPECT_EQ(a->GetDescription(), c.description);
  }
  // Modifier is already smNone from the table, so undoing these two settings brings back the plain
  // form. Running the action must not change the description either.
  a->ApplyToExisting = false;
  a->ForceType = ftDefault;
  EXPECT_TRUE(t.Run(a));
  EXPECT_EQ(a->GetDescription(), u"Set Variable A to [ three ]");
}

// A description read from a file: one the writer would not have kept (it equals the formatted
// one) follows the properties afterwards; any other stays as written.
TEST(SetVariable, ADescriptionReadFromAFileIsComparedOnceLoaded) {
  InitCore();
  const auto dir = std::filesystem::temp_directory_path() / "taskelo_set_variable_description";
  // A failed ASSERT returns before the clean-up at the end of the test, so a directory left by an
  // earlier run is removed first.
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  // The two actions differ just in their description. The first carries exactly the text the
  // action would build from newvalue and variablename, the second a text of its own.
  std::ofstream(dir / "d.qxp5") << "project\r\nbegin\r\n  name = D\r\n  targets\r\n  begin\r\n    target\r\n"
                                   "    begin\r\n      name = Default\r\n      trootaction\r\n      begin\r\n"
                                   "        action.variable.set\r\n        begin\r\n"
                                   "          description = \"Set Variable A to [ one ]\"\r\n"
                                   "          newvalue = \"one\"\r\n          variablename = A\r\n        end\r\n"
                                   "        action.variable.set\r\n        begin\r\n"
                                   "          description = \"Mine\"\r\n"
                                   "          newvalue = \"one\"\r\n          variablename = A\r\n        end\r\n"
                                   "      end\r\n    end\r\n  end\r\nend\r\n";
  auto app = NewApplicationInstance(false);
  ASSERT_TRUE(app->LoadProject(FromUTF8((dir / "d.qxp5").string()), DontLoad, nullptr, false));
  auto root = TargetRootAction(app->GetProject()->GetActionLists()->GetListByName(u"Default"));
  ASSERT_NE(root, nullptr);
  ASSERT_EQ(root->GetChildActionCount(), 2);
  // Children keep the order of the file, so index 0 is the action with the formatted description
  // and index 1 the one called "Mine".
  auto formatted = std::dynamic_pointer_cast<TSetVariableAction>(root->GetChildAction(0));
  auto own = std::dynamic_pointer_cast<TSetVariableAction>(root->GetChildAction(1));
  ASSERT_TRUE(formatted && own);
  formatted->NewValue = u"two";
  own->NewValue = u"two";
  EXPECT_EQ(formatted->GetDescription(), u"Set Variable A to [ two ]");
  EXPECT_EQ(own->GetDescription(), u"Mine");
  std::filesystem::remove_all(dir);
}

// MISSING is not defined, so the run fails and the error quotes the value. The forced password
// type masks it there as well, and a second line gives the reason.
TEST(SetVariable, AFailureNeverPrintsASecret) {
  TBuiltinTree t;
  auto a = SetAction(u"MISSING", u"s3cret", smNone, ftPassword);
  EXPECT_FALSE(t.Run(a));
  EXPECT_TRUE(Contains(t.ctx->Lines(), u"Error: Unable to Set Variable : MISSING to : ****"));
  EXPECT_TRUE(Contains(t.ctx->Lines(), u"Error: Variable MISSING no longer defined."));
}

TEST(SetVariable, IncrementAndDecrement) {
  TBuiltinTree t;
  // A variant variable takes on the type of what is stored, which lets the last check see whether
  // an integer or a text was written.
  t.AddVariable(u"N", u"", btVariant);
  // "-1" becomes "0", so a sign is accepted. "4a" is not an integer: it is stored as it stands,
  // with a warning, and the run still succeeds.
  struct Case {
    const char16_t* value;
    TZBSetVariableModifier modifier;
    const char16_t* stored;
    const char16_t* message;
  } cases[] = {
      {u"41", smIncrement, u"42", u"Information: Value incremented."},
      {u"-1", smIncrement, u"0", u"Information: Value incremented."},
      {u"4a", smIncrement, u"4a", u"Warning: Value not incremented as it does not seem to be an integer"},
      {u"10", smDeincrement, u"9", u"Information: Value decremented."},
  };
  for (const auto& c : cases) {
    // Two rows expect the same message, so without clearing the log the second could pass on the
    // line left by the first.
    t.ctx->Clear();
    EXPECT_TRUE(t.Run(SetAction(u"N", c.value, c.modifier)));
    EXPECT_EQ(t.Value(u"N").AsString(), c.stored);
    EXPECT_TRUE(Contains(t.ctx->Lines(), c.message)) << String(c.value).size();
  }
  // The table ends with a decrement, so an increment is run again before its result type is
  // checked.
  t.Run(SetAction(u"N", u"41", smIncrement));
  EXPECT_EQ(t.Value(u"N").VarType(), varInteger);
}

TEST(SetVariable, ModifiersTable) {
  TBuiltinTree t;
  t.AddVariable(u"V", u"");
  // Some rows pin finer points. Trimming keeps the inner space; the extension includes its dot,
  // and "tar.gz" survives in a file name. The drive of a network path is server plus share. Adding
  // double quotes to 'a b' replaces the single ones. Changing case touches ASCII letters and
  // leaves Ä and ä alone. The trailing separator added to "/x" is a forward slash, whatever the
  // modifier's name says.
  struct Case {
    const char16_t* value;
    TZBSetVariableModifier modifier;
    const char16_t* stored;
  } cases[] = {
      {u"  a b \t", smTrim, u"a b"},
      {u"  a ", smTrimLeft, u"a "},
      {u"  a ", smTrimRight, u"  a"},
      {u"/x/y.tar.gz", smExtractFileName, u"y.tar.gz"},
      {u"/x/y.txt", smExtractFilePath, u"/x/"},
      {u"/x/y.txt", smExtractFileExt, u".txt"},
      {u"/x/y.txt", smRemoveFileExt, u"/x/y"},
      {u"C:\\dir\\f", smExtractFileDrive, u"C:"},
      {u"\\\\srv\\share\\f", smExtractFileDrive, u"\\\\srv\\share"},
      {u"a b", smAddQuotes, u"'a b'"},
      {u"'a b'", smAddDoubleQuotes, u"\"a b\""},
      {u"\"a b\"", smStripQuotes, u"a b"},
      {u"AbÄ", smLowerCase, u"abÄ"},
      {u"abä", smUpperCase, u"ABä"},
      {u"/x", smIncludeTrailingBackSlash, u"/x/"},
      {u"/x/", smExcludeTrailingBackSlash, u"/x"},
  };
  // Forcing a string keeps the variable's content as text, so each result is compared exactly. A
  // failing row is identified by the number of its modifier.
  for (const auto& c : cases) {
    EXPECT_TRUE(t.Run(SetAction(u"V", c.value, c.modifier, ftString)));
    EXPECT_EQ(t.Value(u"V").AsString(), c.stored) << int(c.modifier);
  }
  // Encrypt and decrypt with the fixed key round-trip.
  EXPECT_TRUE(t.Run(SetAction(u"V", u"plain", smEncrypt, ftString)));
  // Checked to differ from "plain" first, since a round trip would also succeed if both steps did
  // nothing.
  const String enciphered = t.Value(u"V").AsString();
  EXPECT_NE(enciphered, u"plain");
  auto decrypt = SetAction(u"V", u"", smDecrypt, ftString);
  // The action now works on what V already holds, the enciphered text from the run above, and its
  // empty NewValue plays no part.
  decrypt->ApplyToExisting = true;
  EXPECT_TRUE(t.Run(decrypt));
  EXPECT_EQ(t.Value(u"V").AsString(), u"plain");
}

TEST(SetVariable, ForcedTypes) {
  TBuiltinTree t;
  t.AddVariable(u"V", u"", btVariant);
  // With ftDefault the type is read off the text: "007" becomes an integer, "1.5" a double,
  // "false" a boolean, and anything else a string. ftString keeps "007" as text. The log repeats
  // the text as given, so it says 007 even where the stored integer is 7.
  struct Case {
    const char16_t* value;
    TZBSetVariableForceType force;
    TVarType type;
    const char16_t* message;
  } cases[] = {
      {u"007", ftDefault, varInteger, u"Information: Variable V set to: 007"},
      {u"1.5", ftDefault, varDouble, u"Information: Variable V set to: 1.5"},
      {u"false", ftDefault, varBoolean, u"Information: Variable V set to: false"},
      {u"word", ftDefault, varUString, u"Information: Variable V set to: word"},
      {u"007", ftString, varUString, u"Information: Variable V set to (string): 007"},
      {u"12", ftInteger, varInteger, u"Information: Variable V set to (integer): 12"},
      {u"2.25", ftFloat, varDouble, u"Information: Variable V set to (float): 2.25"},
      {u"True", ftBoolean, varBoolean, u"Information: Variable V set to (boolean): True"},
  };
  for (const auto& c : cases) {
    t.ctx->Clear();
    EXPECT_TRUE(t.Run(SetAction(u"V", c.value, smNone, c.force)));
    EXPECT_EQ(t.Value(u"V").VarType(), c.type) << String(c.value).size();
    EXPECT_TRUE(Contains(t.ctx->Lines(), c.message));
  }
  // An empty text has no number or boolean in it and stays a string.
  EXPECT_EQ(CreateValueType(u"").VarType(), varUString);
  EXPECT_EQ(CreateValueType(u"007").AsInteger(), 7);
  t.ctx->Clear();
  // A forced type is strict: "x1" is no integer, so the action fails instead of storing the text,
  // as ftDefault would do with "word".
  EXPECT_FALSE(t.Run(SetAction(u"V", u"x1", smNone, ftInteger)));
  EXPECT_TRUE(Contains(t.ctx->Lines(), u"Error: Unable to Set Variable : V to : x1"));
}

// Covers both ways of writing a reference, %SRC% and $(SRC), each as the entire value. A modifier
// still applies to what was read, giving "HELLO". In "<%SRC%>" the reference is part of a longer
// text and is replaced in place.
TEST(SetVariable, SingleReferenceReadsTheVariableDirectly) {
  TBuiltinTree t;
  t.AddVariable(u"SRC", u"hello");
  t.AddVariable(u"DST", u"");
  EXPECT_TRUE(t.Run(SetAction(u"DST", u"%SRC%")));
  EXPECT_EQ(t.Value(u"DST").AsString(), u"hello");
  EXPECT_TRUE(t.Run(SetAction(u"DST", u"$(SRC)", smUpperCase)));
  EXPECT_EQ(t.Value(u"DST").AsString(), u"HELLO");
  EXPECT_TRUE(t.Run(SetAction(u"DST", u"<%SRC%>")));
  EXPECT_EQ(t.Value(u"DST").AsString(), u"<hello>");
}

TEST(AppendToVariable, SeparatorsAndOlderProjects) {
  TBuiltinTree t;
  t.AddVariable(u"L", u"");
  auto a = std::make_shared<TAppendToVariableAction>();
  a->VariableName = u"L";
  a->NewValue = u"one";
  a->Separator = sepCRLF;
  // The separator goes between values: appending to an empty variable gives "one" with nothing in
  // front, and the second append gives "one", a line break, "two".
  EXPECT_TRUE(t.Run(a));
  EXPECT_EQ(t.Value(u"L").AsString(), u"one");
  a->NewValue = u"two";
  EXPECT_TRUE(t.Run(a));
  EXPECT_EQ(t.Value(u"L").AsString(), u"one\r\ntwo");
  EXPECT_TRUE(Contains(t.ctx->Lines(), u"Success: Value appended to variable : L"));

  auto old = std::make_shared<TAppendToVariableAction>();
  // Older projects hold a flag instead of a Separator. Loaded turns the flag into sepTab, and the
  // flag itself is no longer stored, so it has to be called after the properties are set.
  old->SeparateWithTAB = true;
  old->Loaded();
  EXPECT_EQ(old->Separator, sepTab);
  EXPECT_FALSE(old->GetMetaClass().FindProperty(u"SeparateWithTAB")->IsStored(*old));

  auto missing = std::make_shared<TAppendToVariableAction>();
  missing->VariableName = u"NOPE";
  missing->NewValue = u"x";
  EXPECT_FALSE(t.Run(missing));
  EXPECT_TRUE(Contains(t.ctx->Lines(), u"Error: Variable NOPE is not defined or in scope."));
}

// Invert turns the question round: HERE exists, so the condition does not hold, and
// FailIfNotDefined then fails the action because the variable is defined.
TEST(IfVariableDefined, InvertAndFail) {
  TBuiltinTree t;
  t.AddVariable(u"HERE", u"1");
  auto a = std::make_shared<TZBIfVariableDefined>();
  a->ZBVariable = u"HERE";
  a->Invert = true;
  a->FailIfNotDefined = true;
  EXPECT_FALSE(t.Run(a));
  EXPECT_TRUE(Contains(t.ctx->Lines(), u"Error: Failing because variable is already defined."));
  a->FailIfNotDefined = false;
  EXPECT_TRUE(t.Run(a));
  // With the failure flag off the run succeeds, and the status is what tells that the condition
  // did not hold.
  EXPECT_EQ(a->GetActionStatus(), bsCompletedSkipped);
}

TEST(ResetVariable, StoresTheDefaultText) {
  TBuiltinTree t;
  auto v = t.AddVariable(u"R", u"def");
  // Changes the current value through the variable itself, so that "def" can come back just from
  // the default given to AddVariable.
  v->SetAsString(u"changed");
  auto a = std::make_shared<TZBResetVariableAction>();
  a->ZBVariable = u"R";
  EXPECT_TRUE(t.Run(a));
  EXPECT_EQ(t.Value(u"R").AsString(), u"def");
}

// These names are how project files refer to the actions, as in the text loaded earlier in these
// tests. Changing one would leave existing files naming an action that cannot be found.
TEST(VariableActions, RegisteredUnderVariables) {
  TBuiltinTree t;
  for (const char16_t* name : {u"action.variable.set", u"action.variable.append", u"action.variable.reset",
                               u"action.variable.ifdefined", u"action.variable.define"})
    EXPECT_NE(TSerializationRegistry::FindClass(name), nullptr) << String(name).size();
}

}  // namespace
}  // namespace taskelo
