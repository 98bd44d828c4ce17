/*
 * Tests the design-time helpers: file and folder dialogs, property editors, the text zoom hook and
 * the debug stopwatches. Two small components act as the edited objects, one that can expand
 * variables and one that cannot, and their properties are reached through metadata. The fixture
 * installs a dialog function that stores each request and replies with a prepared answer. A test
 * sets that answer, calls a helper or an editor's Edit, and then looks at both the recorded
 * request and the changed property.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <vector>

#include "core/foundation/metadata/class_info.h"
#include "core/foundation/design/design_utils.h"
#include "core/foundation/design/property_editors.h"
#include "core/foundation/design/zoom_edit.h"
#include "core/foundation/design/zoom_edit_private.h"
#include "core/foundation/services/string_expand.h"
#include "core/base/io/debug.h"
#include "core/base/weak_reference.h"

namespace taskelo {

// A component that cannot expand.
class TPlainDesignComponent : public TInterfacedObject, public virtual IMetaObject {
  TASKELO_META_CLASS(TPlainDesignComponent, void)
  String FVariable;
};

// A component with one property per editor, and an expander that replaces "%DIR%" and lists
// two variables.
class TDesignTestComponent : public TInterfacedObject, public virtual IMetaObject, public virtual IStringExpand {
  TASKELO_META_CLASS(TDesignTestComponent, void)

  String ExpandString(const String& value, bool raiseExceptions) override {
    // Kept so that a test can see whether the dialog code asked for exceptions.
    lastRaise = raiseExceptions;
    return ReplaceAll(value, u"%DIR%", dir);
  }
  String ExpandStringWithDefaultValues(const String& value, bool) override { return value; }
  void GetVariablesList(TStringList& list, bool updatableOnly, TVariableScopes scopes, bool typeInfo,
                        TVariableTypes filter) override {
    // True only for the exact question the variables editor should ask: updatable variables, no
    // scopes, no type details, no type filter.
    listArgsOk = updatableOnly && scopes.IsEmpty() && !typeInfo && filter.IsEmpty();
    list.Add(u"ALPHA");
    list.Add(u"BETA");
  }
  void GetVariablesNameDefaultValuePairs(TStringList&) override {}

  String FFile, FFolder, FPage, FVariable, FPlainFile;
  TStringList FLines;
  std::shared_ptr<TPlainDesignComponent> FChild;
  String dir = u"/data";
  bool lastRaise = true;
  bool listArgsOk = false;
};

// Ties the property names to the fields. The tests find properties by these names, so a renamed
// entry breaks the lookup and not the build.
TASKELO_DEFINE_META(TDesignTestComponent, void) {
  meta.Property(u"File", &TDesignTestComponent::FFile);
  meta.Property(u"Folder", &TDesignTestComponent::FFolder);
  meta.Property(u"Page", &TDesignTestComponent::FPage);
  meta.Property(u"Variable", &TDesignTestComponent::FVariable);
  meta.Property(u"PlainFile", &TDesignTestComponent::FPlainFile);
  meta.Property(u"Lines", &TDesignTestComponent::FLines);
  meta.Property(u"Child", &TDesignTestComponent::FChild);
}

TASKELO_DEFINE_META(TPlainDesignComponent, void) { meta.Property(u"Variable", &TPlainDesignComponent::FVariable); }

namespace {

// Installs a dialog that records what it is asked and answers as told; removed afterwards.
class DesignTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The function holds this, so it must not outlive the fixture; TearDown takes it out.
    TUIFunctions::SetFileDialogFunc([this](const TFileDialogRequest& request, TFileDialogResult& result) {
      // The request is recorded before the answer is given, so cancelled dialogs are recorded too.
      requests.push_back(request);
      result = answer;
      return confirm;
    });
  }
  void TearDown() override {
    // These hooks belong to the process. Left in place, they would carry over into the next test.
    TUIFunctions::SetFileDialogFunc(nullptr);
    SetEditTextFieldFunc(nullptr);
    SetZBShowActionPropertiesMethod(nullptr);
  }

  // The result is dereferenced at once, so the name has to be one of those registered above.
  static const TMetaProperty& Prop(StringView name) {
    return *TDesignTestComponent::MetaClass().FindProperty(name);
  }

  // In the order of the calls; a test with several dialogs reads them by index.
  std::vector<TFileDialogRequest> requests;
  TFileDialogResult answer;
  // False plays a user who cancels the dialog.
  bool confirm = true;
};

// Pairs of description and pattern, all separated by "|". The filter index counts the pairs from
// 1.
const String kTextFilter = u"Text files (*.txt)|*.txt|All files (*.*)|*.*";

// An extension is added only to a name that has none, a dot at the end counting as none. With
// index 1 the pattern is "*.txt", so "report" and "report." both become "report.txt", while
// "report.log" stays.
TEST_F(DesignTest, ATypedNameGetsTheExtensionOfTheSelectedFilter) {
  struct Case {
    String chosen;
    String filter;
    int index;
    String expected;
  };
  const Case cases[] = {
      {u"report", kTextFilter, 1, u"report.txt"},
      {u"report.", kTextFilter, 1, u"report.txt"},
      {u"report.log", kTextFilter, 1, u"report.log"},
      {u"report", kTextFilter, 2, u"report"},                          // "*.*" names no extension
      {u"report", kTextFilter, 3, u"report"},                          // no such pair
      {u"report", u"Docs|*.doc;*.docx", 1, u"report.doc"},             // the first of a list
      {u"report", u"", 1, u"report"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(ToUTF8(c.chosen + u" " + c.filter));
    answer.FileName = c.chosen;
    answer.FilterIndex = c.index;
    String chosen = u"unchanged";
    ASSERT_TRUE(TUIFunctions::BrowseForFile(nullptr, u"", chosen, c.filter, u"Pick", u"", {}, {}, 0));
    EXPECT_EQ(chosen, c.expected);
  }
}

// Without a pattern to read, the answer falls back to "*.*", so callers get something usable even
// from an empty filter.
TEST_F(DesignTest, TheDefaultExtensionComesFromTheFirstPatternOfTheFirstPair) {
  EXPECT_EQ(TUIFunctions::FirstFilterPattern(kTextFilter), u"*.txt");
  EXPECT_EQ(TUIFunctions::FirstFilterPattern(u"Docs|*.doc;*.docx|All|*.*"), u"*.doc");
  // A ";" in the description is not the end of a pattern.
  EXPECT_EQ(TUIFunctions::FirstFilterPattern(u"Text (*.txt;*.text)|*.txt;*.text"), u"*.txt");
  EXPECT_EQ(TUIFunctions::FirstFilterPattern(u"Only a description"), u"*.*");
  EXPECT_EQ(TUIFunctions::FirstFilterPattern(u""), u"*.*");
}

TEST_F(DesignTest, BrowseForFilePreparesTheDialogFromTheExpandedName) {
  // The expanded name has to be a folder that exists, as that decides whether it is opened as a
  // folder or split into folder and file name.
  const String folder = FromUTF8(std::getenv("HOME"));
  auto component = std::make_shared<TDesignTestComponent>();
  component->dir = folder;
  answer.FileName = u"/x/y.txt";
  String chosen;
  ASSERT_TRUE(TUIFunctions::ActionBrowseForFile(component, u"%DIR%", chosen, kTextFilter, u"Pick", u"", {}, {}, 0));
  // The expander is called with exceptions turned off.
  EXPECT_FALSE(component->lastRaise);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].Kind, TFileDialogKind::OpenFile);
  EXPECT_EQ(requests[0].InitialDir, folder);  // a folder: opened there, no file name
  EXPECT_EQ(requests[0].FileName, u"");
  EXPECT_EQ(requests[0].Title, u"Pick");
  EXPECT_EQ(requests[0].DefaultExt, u".txt");
  EXPECT_EQ(requests[0].Options, (TOpenOptions{ofHideReadOnly, ofEnableSizing}));  // not given: the dialog's own
  EXPECT_EQ(requests[0].HelpContext, 0);
  EXPECT_EQ(chosen, u"/x/y.txt");

  ASSERT_TRUE(TUIFunctions::ActionBrowseForFile(component, u"%DIR%/sub/a.txt", chosen, u"", u"", u".dat",
                                                {ofFileMustExist}, {ofExNoPlacesBar}, 42));
  // The expanded name is not a folder this time, so its last part becomes the file name and the
  // rest the starting folder.
  EXPECT_EQ(requests[1].InitialDir, folder + u"/sub");
  EXPECT_EQ(requests[1].FileName, u"a.txt");
  EXPECT_EQ(requests[1].DefaultExt, u".dat");
  EXPECT_EQ(requests[1].Options, TOpenOptions{ofFileMustExist});
  EXPECT_TRUE(requests[1].OptionsEx.Contains(ofExNoPlacesBar));
  EXPECT_EQ(requests[1].HelpContext, 42);

  // An object that cannot expand: the name is taken as it is.
  ASSERT_TRUE(TUIFunctions::ActionBrowseForFile(std::make_shared<TPlainDesignComponent>(), u"%DIR%/b.txt", chosen,
                                                u"", u"", u"", {}, {}, 0));
  EXPECT_EQ(requests[2].InitialDir, u"%DIR%");
  EXPECT_EQ(requests[2].DefaultExt, u".*");  // the extension of "*.*"
}

TEST_F(DesignTest, MultipleSelectionGivesOneNamePerLine) {
  answer.Files = TStringList{u"/a/1.txt", u"/a/2.txt"};
  String chosen;
  ASSERT_TRUE(TUIFunctions::BrowseForFile(nullptr, u"", chosen, kTextFilter, u"", u"", {ofAllowMultiSelect}, {}, 0));
  // The last name is followed by a line break as well.
  EXPECT_EQ(chosen, u"/a/1.txt\r\n/a/2.txt\r\n");
}

TEST_F(DesignTest, BrowsingWithoutAConfirmOrWithoutAUserInterfaceChangesNothing) {
  confirm = false;
  String chosen = u"kept";
  EXPECT_FALSE(TUIFunctions::BrowseForFile(nullptr, u"", chosen, u"", u"", u"", {}, {}, 0));
  EXPECT_FALSE(TUIFunctions::BrowseForDirectory(nullptr, u"", chosen, u""));
  // Without a dialog function the call acts like a cancelled dialog: it returns false and leaves
  // the caller's text alone.
  TUIFunctions::SetFileDialogFunc(nullptr);
  EXPECT_FALSE(TUIFunctions::BrowseForFile(nullptr, u"", chosen, u"", u"", u"", {}, {}, 0));
  EXPECT_EQ(chosen, u"kept");
}

TEST_F(DesignTest, BrowseForDirectoryStartsAtTheExpandedFolder) {
  auto component = std::make_shared<TDesignTestComponent>();
  answer.FileName = u"/chosen";
  String dir;
  ASSERT_TRUE(TUIFunctions::ActionBrowseForDirectory(component, u"%DIR%/out", dir, u"Where"));
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].Kind, TFileDialogKind::SelectFolder);
  // For a folder dialog the expanded name is passed whole, as the name and as the starting folder;
  // nothing is split off.
  EXPECT_EQ(requests[0].FileName, u"/data/out");
  EXPECT_EQ(requests[0].InitialDir, u"/data/out");
  EXPECT_EQ(requests[0].Title, u"Where");
  EXPECT_EQ(dir, u"/chosen");
}

TEST_F(DesignTest, EditTextFieldCallsTheHostHookWhenThereIsOne) {
  String text = u"short";
  EXPECT_FALSE(EditTextField(nullptr, text, true, false, nullptr, u"v"));
  EXPECT_EQ(text, u"short");
  SetEditTextFieldFunc([](const IInterfacePtr&, String& t, bool f1, bool f2, const std::shared_ptr<IStringExpand>&,
                          const String& value) {
    // Each argument leaves its own trace. With true and false the "!" appears and the "?" does
    // not, and the "v" at the end is the value passed.
    t = t + u" and long" + (f1 ? u"!" : u"") + (f2 ? u"?" : u"") + value;
    return true;
  });
  EXPECT_TRUE(EditTextField(nullptr, text, true, false, nullptr, u"v"));
  EXPECT_EQ(text, u"short and long!v");
}

TEST_F(DesignTest, ClassAndStringListPropertiesGetTheClassEditor) {
  auto component = std::make_shared<TDesignTestComponent>();
  component->FLines.Add(u"x");
  // These two get their editor from the type of the property, without a registration. The editor
  // shows no text, even though Lines holds an entry.
  for (const char16_t* name : {u"Lines", u"Child"}) {
    auto editor = CreatePropertyEditor(component, Prop(name));
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->GetKind(), TPropertyEditorKind::ClassProperty);
    EXPECT_EQ(editor->GetValue(), u"");
  }
  EXPECT_EQ(CreatePropertyEditor(component, Prop(u"PlainFile")), nullptr);  // nothing registered
}

// Among the registrations that fit type, class and property name, the last one made is used. The
// test does not take its entries back, but they name only File and Folder, so PlainFile stays
// without an editor for the test above.
TEST_F(DesignTest, TheLatestMatchingRegistrationWins) {
  auto component = std::make_shared<TDesignTestComponent>();
  const TTypeInfo* text = &TypeInfoOf<String>();
  // The name is written in small letters on purpose: it still has to match the property File.
  RegisterPropertyEditor<TFileNameEdit>(text, &TDesignTestComponent::MetaClass(), u"file");
  RegisterPropertyEditor<TSaveAsEdit>(text, &TPlainDesignComponent::MetaClass(), u"File");  // other class
  RegisterPropertyEditor<TSelectDirectoryEditor>(text, nullptr, u"Folder");
  // A different editor between two equal entries; the one made last has to win over it.
  RegisterPropertyEditor<TMyClassProperty>(text, nullptr, u"Folder");
  RegisterPropertyEditor<TSelectDirectoryEditor>(text, nullptr, u"Folder");

  component->FFile = u"/tmp/old.txt";
  auto file = CreatePropertyEditor(component, Prop(u"File"));
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->GetKind(), TPropertyEditorKind::DialogButton);
  answer.FileName = u"/tmp/new.txt";
  EXPECT_TRUE(file->Edit());
  EXPECT_EQ(component->FFile, u"/tmp/new.txt");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].Kind, TFileDialogKind::OpenFile);
  EXPECT_EQ(requests[0].Filter, u"All Files(*.*)");
  EXPECT_EQ(requests[0].Title, u"Select File");
  EXPECT_EQ(requests[0].DefaultExt, u"*.*");
  // The editor opens the folder of the current value but passes the full path as the file name,
  // whereas BrowseForFile passes the name alone.
  EXPECT_EQ(requests[0].InitialDir, u"/tmp");
  EXPECT_EQ(requests[0].FileName, u"/tmp/old.txt");

  component->FFolder = u"/srv";
  auto folder = CreatePropertyEditor(component, Prop(u"Folder"));
  ASSERT_NE(folder, nullptr);
  answer.FileName = u"/srv/www";
  EXPECT_TRUE(folder->Edit());
  EXPECT_EQ(requests[1].Kind, TFileDialogKind::SelectFolder);
  EXPECT_EQ(requests[1].Title, u"Select Directory");
  EXPECT_EQ(requests[1].FileName, u"/srv");
  EXPECT_EQ(component->FFolder, u"/srv/www");

  // A cancelled dialog makes Edit return false, and the property keeps its value.
  confirm = false;
  EXPECT_FALSE(folder->Edit());
  EXPECT_EQ(component->FFolder, u"/srv/www");
}

TEST_F(DesignTest, SaveAsEditUsesASaveDialog) {
  auto component = std::make_shared<TDesignTestComponent>();
  // Built directly, so no registration is involved and the test does not depend on the others.
  TSaveAsEdit editor(component, Prop(u"PlainFile"));
  answer.FileName = u"/out/x.bin";
  EXPECT_TRUE(editor.Edit());
  // Through at(), a missing request ends in an exception and a failed test, not in a read past the
  // end.
  EXPECT_EQ(requests.at(0).Kind, TFileDialogKind::SaveFile);
  EXPECT_EQ(component->FPlainFile, u"/out/x.bin");
}

TEST_F(DesignTest, ShowActionPropertiesEditorHandsThePageToTheHost) {
  auto component = std::make_shared<TDesignTestComponent>();
  component->FPage = u"Advanced";
  TShowActionPropertiesEditor editor(component, Prop(u"Page"));
  EXPECT_FALSE(editor.Edit());  // no host: nothing happens
  String shown;
  SetZBShowActionPropertiesMethod([&shown](const String& page) { shown = page; });
  editor.Edit();
  EXPECT_EQ(shown, u"Advanced");
  EXPECT_EQ(editor.GetPage(), u"Advanced");
  // The page is for display only: setting a value has no effect on the property.
  editor.SetValue(u"Other");
  EXPECT_EQ(component->FPage, u"Advanced");
}

TEST_F(DesignTest, VariablesListEditorOffersTheUpdatableVariables) {
  auto component = std::make_shared<TDesignTestComponent>();
  TVariablesListPropertyEditor editor(component, Prop(u"Variable"));
  EXPECT_EQ(editor.GetKind(), TPropertyEditorKind::ValueList);
  // The old entry has to vanish, which shows that GetValues replaces the list and does not add to
  // it.
  TStringList values{u"stale"};
  editor.GetValues(values);
  EXPECT_EQ(values.ToVector(), (std::vector<String>{u"ALPHA", u"BETA"}));
  EXPECT_TRUE(component->listArgsOk);
  // Letter case is ignored in the comparison with BETA, but the text is stored as it was typed.
  editor.SetValue(u"beta");
  EXPECT_EQ(component->FVariable, u"beta");
  // A name outside the list is replaced by the first one listed, here ALPHA.
  editor.SetValue(u"GAMMA");
  EXPECT_EQ(component->FVariable, u"ALPHA");

  auto plain = std::make_shared<TPlainDesignComponent>();
  plain->FVariable = u"old";
  TVariablesListPropertyEditor plainEditor(plain, *TPlainDesignComponent::MetaClass().FindProperty(u"Variable"));
  plainEditor.GetValues(values);
  EXPECT_EQ(values.Count(), 0);
  // With an object that cannot expand there are no names to choose from, so whatever is set, the
  // property becomes empty.
  plainEditor.SetValue(u"anything");
  EXPECT_EQ(plain->FVariable, u"");
}

TEST(DebugStopwatch, EveryTimerNameGivesTheSameInertStopwatch) {
  // These timers do nothing: one shared object answers to both names, and starting and stopping it
  // leaves time and count at zero.
  TAccumilativeStopWatch& a = KDDebug().GetAccumilativeTimer(u"load");
  TAccumilativeStopWatch& b = KDDebug().GetAccumilativeTimer(u"save");
  EXPECT_EQ(&a, &b);
  a.Start();
  a.Stop();
  EXPECT_EQ(a.GetAccumilativeElapsedMilliseconds(), 0);
  EXPECT_EQ(a.GetSectionsCounted(), 0);
  EXPECT_EQ(KDDebug().AccumilativeResult(), u"");
  TDebugLogger::OutputDebugString(u"ignored");
}

TEST(DebugStopwatch, TheWorkingStopwatchCountsSectionsAndResets) {
  TAccumilativeStopWatch watch(3);
  EXPECT_EQ(watch.GetIndex(), 3);
  // A section is counted when a running watch is stopped, so a stop on its own changes nothing.
  watch.Stop();  // without a start: no section
  EXPECT_EQ(watch.GetSectionsCounted(), 0);
  watch.Start();
  watch.Stop();
  watch.Start();
  watch.Stop();
  EXPECT_EQ(watch.GetSectionsCounted(), 2);
  const std::int64_t first = watch.GetAccumilativeElapsedMilliseconds();
  // Two sections this short may well take less than a millisecond, so zero is a valid time.
  EXPECT_GE(first, 0);
  // The watch is stopped, so a second reading has to give the same number.
  EXPECT_EQ(watch.GetAccumilativeElapsedMilliseconds(), first);  // reading does not change it
  watch.Reset();
  EXPECT_EQ(watch.GetSectionsCounted(), 0);
  EXPECT_EQ(watch.GetAccumilativeElapsedMilliseconds(), 0);
}

}  // namespace
}  // namespace taskelo
