// A package authored through the definition interfaces alone, as a package editor or a host
// builds one: actions of every implementation kind and base type, properties of every type,
// events with parameters, own and shared property pages with scripts, the options page and a
// property-set type. Saved as ".pkg" and ".pkgx", read back equal, and run by the console runner.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "../../core/foundation/utils/temp_dir.h"
#include "core/base/io/streams.h"
#include "core/base/text/string_utils.h"
#include "core/init/core_init.h"
#include "support/child_run.h"
#include "taskelo/plugin.h"

namespace {

namespace fs = std::filesystem;
using namespace taskelo;
using PT = TZBUserActionPropertyType;
using TRun = test_support::TChildRun;

// The directory is a macro that has to be defined when the test is compiled, and it must be a
// string literal for the std::string constructor.
std::string GreeterPlugin() { return std::string(TASKELO_QXCMD_PLUGIN_DIR) + "/qxcmd_greeter_plugin.so"; }

// Returning the new property lets a caller chain one more setter or keep it for several. With no
// value given, the default is set to an empty string.
IZBUserActionPropertyDefPtr AddProp(const IZBUserActionDefPtr& action, const String& name, PT type,
                                    const String& value = {}) {
  auto p = action->AddProperty(name, type, false);
  p->SetDefaultValue(value);
  return p;
}

// A script action of a base type, its events' scripts given by name.
IZBUserActionDefPtr AddScriptAction(const IZBUserActionPackageDefPtr& package, const String& name,
                                    TZBUserActionImplType kind, TZBUserActionBaseType base,
                                    const std::map<String, String>& scripts) {
  // The serialised name is derived from the display name: "Def Greet" loses its space, is lowered
  // and becomes "action.defs.defgreet". Two names that differ only in case or spaces would
  // collide, and the project text refers to actions by this form.
  auto action = package->AddAction(name);
  action->SetSerializeAs(u"action.defs." + LowerCase(StringReplace(name, u" ", u"", rfReplaceAll)));
  action->SetCategory(u"Definitions");
  action->SetActionImplType(kind);
  action->SetScriptLanguage(u"JavaScript");
  action->SetBaseType(base);
  action->CreateDefaultScripts();  // the kind, base and language set: the events' scripts
  // Each name must match an event that CreateDefaultScripts has made for this kind and base type.
  // A name that is not found is reported as a failure, and the null check lets the remaining
  // scripts still be set.
  for (const auto& [event, text] : scripts) {
    auto script = action->FindScript(event);
    EXPECT_NE(script, nullptr) << ToUTF8(name) << ": " << ToUTF8(event);
    if (script) script->SetScript(text);
  }
  return action;
}

// One control name is spliced unescaped into XML and JavaScript, so it must be a plain identifier,
// and the scripts expect a property of the same name. "Server" gives "Page.Server =
// Properties.Server;". The caption holds an XML entity inside text that is itself stored, so a
// save and load must leave it as "&amp;" and not decode it.
void FillPage(const IZBUserActionPropertyPageDefPtr& page, const String& control) {
  page->SetControlsXMLSource(u"<controls><edit name=\"" + control + u"\" caption=\"A &amp; B\"/></controls>");
  page->GetReadDataScript()->SetScript(u"Page." + control + u" = Properties." + control + u";");
  page->GetWriteDataScript()->SetScript(u"Properties." + control + u" = Page." + control + u";");
  page->GetValidateScript()->SetScript(u"return Page." + control + u" != '';");
  // The parameter names go in as one comma-separated string; the reading-back test compares them
  // in that same form.
  page->AddControlEvent(control, u"OnChange", u"Sender,Value")->SetScript(u"Page.Dirty = true;");
}

IZBUserActionPackageDefPtr BuildPackage() {
  IZBUserActionPackageDefPtr package = std::make_shared<TZBUserActionPackageDef>();
  package->SetName(u"Definitions & Friends");
  package->SetAuthor(u"Ada");
  package->SetCopyright(u"(c) Ada <2024>");
  package->SetDescription(u"Built through the interfaces; 1 < 2 & 3 > 2");
  package->SetCommonScript(u"JavaScript", u"function shout(s) { return String(s).toUpperCase(); }");
  package->SetAssociatedBPL(FromUTF8(GreeterPlugin()));

  // Added before Def Greet, which later refers to this page by its name through a proxy.
  auto shared = package->AddPropertyPage(u"Shared Settings");
  shared->SetScriptLanguage(u"JavaScript");
  FillPage(shared, u"Server");

  // A standard action with a property of every type and every string editor.
  auto greet = AddScriptAction(
      package, u"Def Greet", atScript, StandardAction,
      {{u"OnExecute",
        u"var p = Context.Properties;\r\n"
        u"Context.SendMessage(shout('greet ' + p.Name) + ' x' + p.Count + ' loud=' + p.Loud + ' ratio=' + p.Ratio +\r\n"
        u"  ' lines=' + p.Lines.split('\\r\\n').length + ' ' + helper());\r\nreturn true;"},
       {u"OnValidate", u"return Context.Properties.Count > 0;"},
       {u"CommonScript", u"function helper() { return 'with help'; }"}});
  greet->SetActionDescription(u"Greets & counts");
  greet->SetDescriptionFormat(u"Greet {Name}{?Loud: loudly?}");
  greet->SetSearchKeyWords(u"hello greet");
  greet->SetQuickHelpFilename(u"greet.html");
  greet->SetHelpTopicID(12);
  greet->SetCodePage(65001);
  greet->SetActionVersion(3);
  greet->SetIconString(u"424D00");
  // The project overrides this default, so the run greets "Taskelo", while FormatDescription on
  // the loaded package still shows "world".
  auto name = AddProp(greet, u"Name", PT::ptString, u"world");
  name->SetPropertyDescription(u"Who is greeted");
  name->SetCategory(u"General");
  name->SetAlias(u"Who");
  name->SetRequired(true);
  // Three lines joined by CR LF. The script splits on the same pair, which is why its literal is
  // escaped twice in C++, and so reports lines=3.
  AddProp(greet, u"Lines", PT::ptStrings, u"a\r\nb\r\nc");
  // The project sets 3 over this default; either value passes OnValidate, which asks for a count
  // above zero.
  AddProp(greet, u"Count", PT::ptInteger, u"2");
  // Stored as the text "True", but the script sees a boolean, so joining it to a string prints
  // "loud=true".
  AddProp(greet, u"Loud", PT::ptBoolean, u"True");
  AddProp(greet, u"When", PT::ptDateTime, u"2024-05-06 07:08:09");
  AddProp(greet, u"Ratio", PT::ptDouble, u"1.5");
  auto source = AddProp(greet, u"Source", PT::ptString, u"in.txt");
  source->SetStringPropertySubtype(stFilePath);
  source->SetFileFilter(u"Text files (*.txt)|*.txt");
  AddProp(greet, u"Folder", PT::ptString)->SetStringPropertySubtype(stFolderPath);
  AddProp(greet, u"Target", PT::ptString)->SetStringPropertySubtype(stZBVariable);
  AddProp(greet, u"Secret", PT::ptString)->SetEncrypted(true);
  auto hidden = AddProp(greet, u"Internal", PT::ptString, u"x");
  hidden->SetIsHidden(true);
  hidden->SetIsReadOnly(true);
  // Parameters keep the order they are added in: Text is index 0 and Handled index 1, and the test
  // looks up the in-out direction by index 1.
  auto greeted = greet->AddEvent(u"OnGreeted");
  greeted->SetEventDescription(u"After the greeting");
  greeted->AddParameter(u"Text", ptIn);
  greeted->AddParameter(u"Handled", ptInOut);
  // The action's own page goes in first and the proxy second, because the test reads them back as
  // pages 0 and 1.
  FillPage(greet->AddPropertyPage(u"Greeting"), u"Name");
  greet->AddSharedPageProxy(u"Shared Settings");

  // The scripts form a chain: the program is /bin/echo, its argument is built from Word, and what
  // it prints reaches OnStdOut. With Word set to "done", echo prints "program-done" and the
  // message is "saw program-done" once trim() has dropped the line end. Exit code 0 is what
  // OnInterpretResult counts as success.
  AddScriptAction(package, u"Def Program", atScript, ExecuteProgramAction,
                  {{u"GetExecutablePath", u"return '/bin/echo';"},
                   {u"GetStartDir", u"return '';"},
                   {u"GetEnvironmentBlock", u"return true;"},
                   {u"GetCommandLine", u"CommandLine.Add('program-' + Context.Properties.Word);\r\nreturn true;"},
                   {u"BeforeExecute", u"return true;"},
                   {u"OnStdOut", u"Context.SendMessage('saw ' + Data.trim());"},
                   {u"OnInterpretResult", u"return iRes == 0;"},
                   {u"OnSuccess", u"return true;"},
                   {u"OnFailure", u"return false;"}});
  // The lower-case name relies on FindAction ignoring case; a null result here would be
  // dereferenced in AddProp.
  AddProp(package->FindAction(u"def program"), u"Word", PT::ptString, u"ran");

  // OnInitialiseIterator fills IteratorList once from the lines of Items, and OnGetCurrentValue
  // hands out one entry per pass. CurrentIteration counts from 1 while the list counts from 0,
  // hence the subtraction: pass 1 reads entry 0, "one", and pass 2 reads entry 1, "two".
  auto each = AddScriptAction(
      package, u"Def Each", atScript, IteratorAction,
      {{u"OnValidate", u"return true;"},
       {u"IsVariableCompulsory", u"return true;"},
       {u"OnInitialiseIterator",
        u"var items = Context.Properties.Items.split('\\r\\n');\r\n"
        u"for (var i = 0; i < items.length; i++) IteratorList.Add(items[i]);\r\nreturn true;"},
       {u"OnGetCurrentValue",
        u"var v = IteratorList.Item(CurrentIteration - 1);\r\nContext.SendMessage('each ' + v);\r\nreturn v;"}});
  // The default "Item" has to agree with the project, which declares a variable of that name and
  // reads it as %Item% in the loop body.
  AddProp(each, u"Variable", PT::ptString, u"Item")->SetStringPropertySubtype(stZBVariable);
  AddProp(each, u"FailIfNoIterations", PT::ptBoolean, u"False");
  AddProp(each, u"Items", PT::ptStrings, u"one\r\ntwo");

  auto decide = AddScriptAction(
      package, u"Def Decide", atScript, DecisionAction,
      {{u"OnExecute", u"Context.SendMessage('decided ' + Context.Properties.Go);\r\nreturn Context.Properties.Go;"}});
  // With this default the script returns false, so the actions nested under Def Decide must not
  // run.
  AddProp(decide, u"Go", PT::ptBoolean, u"False");

  AddScriptAction(package, u"Def Runtime", atRuntimeScript, StandardAction,
                  {{u"OnExecute", u"Context.SendMessage(shout('runtime ran'));\r\nreturn true;"}});

  // Implemented by an object class of the package's plug-in; the project handles its event.
  auto greeter = package->AddAction(u"Def Greeter");
  // Written out by hand instead of through AddScriptAction, since the object class does the work
  // and there are no event scripts to fill.
  greeter->SetSerializeAs(u"action.defs.greeter");
  greeter->SetActionImplType(atComObject);
  greeter->SetBaseType(StandardAction);  // no scripts since the kind changed: rebuilt
  greeter->SetProgID(u"Taskelo.Test.EventGreeter");
  greeter->SetUIScriptLanguage(u"JavaScript");
  AddProp(greeter, u"Name", PT::ptString, u"world");
  AddProp(greeter, u"Reply", PT::ptString);
  // The handler in the project uses this parameter by name, as Who, so renaming it here breaks
  // that script.
  greeter->AddEvent(u"OnGreet")->AddParameter(u"Who", ptIn);

#ifdef TASKELO_TEST_ASSEMBLY_DIR
  // Built only when the assembly directory is defined. The project text and the expected output
  // are guarded by the same macro, and the three places must change together.
  auto net = package->AddAction(u"Def Net");
  net->SetSerializeAs(u"action.defs.net");
  net->SetActionImplType(atDotNet);
  net->SetProgID(u"TestActions.StandardAction");
  net->SetAssembly(FromUTF8(std::string(TASKELO_TEST_ASSEMBLY_DIR) + "/TestActions.dll"));
  AddProp(net, u"Text", PT::ptString, u"x");
#endif

  auto options = package->GetOptions();
  options->SetOptionTitle(u"Greeter Options");
  options->SetCategory(u"Examples");
  options->SetOptionsKeyName(u"Greeter");
  options->SetOptionsLocation(olUser);
  options->SetOptionsFrameHelpTopic(7);
  options->SetSearchKeyWords(u"greeter & options");
  // The run expects a line that opens with "Howdy", so changing this default means changing that
  // expectation too.
  options->AddProperty(u"Salutation", PT::ptString, false)->SetDefaultValue(u"Howdy");
  options->AddProperty(u"Retries", PT::ptInteger, false)->SetDefaultValue(u"3");
  // No script language is set on this page; the test expects it to come back as JavaScript all the
  // same.
  auto optionPage = options->AddOptionPage(u"Greeter Page");
  FillPage(optionPage, u"Salutation");

  // The type name is derived from this title: "Build Info" is expected to register as
  // "propertyset.buildinfo".
  auto set = package->AddPropertySet(u"Build Info");
  set->SetDescription(u"What a build left");
  set->AddProperty(u"Server", PT::ptString, false)->SetDefaultValue(u"build01");
  set->AddProperty(u"Count", PT::ptInteger, false);
  return package;
}

// Saving to memory gives the exact bytes, so two packages can be compared without going through
// files.
std::string Saved(const IZBUserActionPackageDefPtr& package) {
  TMemoryStream stream;
  package->SaveToStream(stream, u"");
  return std::string(stream.Bytes().begin(), stream.Bytes().end());
}

// The first line where two texts differ, for a short failure message.
std::string FirstDifference(const std::string& a, const std::string& b) {
  std::size_t at = 0;
  while (at < a.size() && at < b.size() && a[at] == b[at]) ++at;
  // The start of the line holding the difference, or 0 when no line break comes before it. For
  // "ab\ncd" and "ab\ncx" the texts part at byte 4, the last break is at 2, and the line starts at
  // 3. Everything before the difference is equal, so the same start serves both texts.
  const std::size_t line = a.rfind('\n', at) == std::string::npos ? 0 : a.rfind('\n', at) + 1;
  return "first difference at byte " + std::to_string(at) + ":\n  " + a.substr(line, at - line + 60) + "\n  " +
         b.substr(line, at - line + 60);
}

// A failed load is recorded with its error text but does not stop the test; the package is
// returned anyway, and the caller's assertion on the action count ends the test if it came back
// short.
IZBUserActionPackageDefPtr LoadBack(const fs::path& file) {
  IZBUserActionPackageDefPtr package = std::make_shared<TZBUserActionPackageDef>();
  String error;
  EXPECT_TRUE(package->LoadFromFile(FromUTF8(file.string()), error)) << ToUTF8(error);
  return package;
}

// The action must exist in the package, as the result of FindAction is used without a check. The
// same holds for Ser below.
std::string Id(const IZBUserActionPackageDefPtr& package, const char16_t* name) {
  return ToUTF8(package->FindAction(name)->GetActionID());
}
std::string Ser(const IZBUserActionPackageDefPtr& package, const char16_t* name) {
  return ToUTF8(package->FindAction(name)->GetSerializeAs());
}
// One action element of the project text. The body goes between the type id and the closing "end",
// so it must bring its own indentation and end each line with CR LF; left empty, the action runs
// on its defaults.
std::string Use(const IZBUserActionPackageDefPtr& package, const char16_t* name, const std::string& body = {}) {
  return "        " + Ser(package, name) + "\r\n        begin\r\n          actiontypeid = " + Id(package, name) +
         "\r\n" + body + "        end\r\n";
}
// The value is put between quotes as it stands, so it must not hold a quote itself.
std::string Prop(const std::string& name, const std::string& value) {
  return "          as." + name + " = \"" + value + "\"\r\n";
}
// An action to nest in the body of another, indented one level deeper. The new value is quoted so
// that it can be a reference such as %Item%, while the variable name is written bare.
std::string SetVariable(const std::string& description, const std::string& name, const std::string& value) {
  return "          action.variable.set\r\n          begin\r\n            description = \"" + description +
         "\"\r\n            newvalue = \"" + value + "\"\r\n            variablename = " + name +
         "\r\n          end\r\n";
}
std::string Variable(const std::string& name) {
  return "    variable\r\n    begin\r\n      name = " + name + "\r\n      variablescope = vtProject\r\n    end\r\n";
}

class QxcmdPackageDefinitionsTest : public ::testing::Test {
 protected:
  // Binary mode keeps the CR LF pairs exactly as written. The stream is a temporary, closed at the
  // end of the statement, so the file is complete before the runner opens it.
  void Write(const fs::path& file, const std::string& text) { std::ofstream(file, std::ios::binary) << text; }
  // The ids and serialised names come from the package in memory, while the runner loads the saved
  // files. The project therefore only fits packages that were saved from this same object.
  void WriteProject(const IZBUserActionPackageDefPtr& p) {
    // Only Name and Count are overridden for Def Greet. Lines, Loud and Ratio keep their defaults,
    // which gives the expected "GREET TASKELO x3 loud=true ratio=1.5 lines=3 with help".
    std::string actions =
        Use(p, u"Def Greet", Prop("Name", "Taskelo") + "          as.Count = 3\r\n") +
        Use(p, u"Def Program", Prop("Word", "done")) +
        Use(p, u"Def Each", SetVariable("Keep the item", "Last", "%Item%")) +
        Use(p, u"Def Decide", SetVariable("Inside the skipped branch", "Seen", "yes")) +
        Use(p, u"Def Runtime") +
        Use(p, u"Def Greeter",
            Prop("Name", "Ada") +
                "          tbuildscript\r\n          begin\r\n            name = OnGreet\r\n"
                "            scriptlanguage = JavaScript\r\n            script >\r\n              beginscript\r\n"
                "              ActionProperties.Reply = 'handled for ' + Who;\r\n              endscript\r\n"
                "          end\r\n");
    // Item receives the loop value, Last is set from it inside the loop, and Seen belongs to the
    // branch that is to be skipped.
    std::string variables = Variable("Item") + Variable("Seen") + Variable("Last");
#ifdef TASKELO_TEST_ASSEMBLY_DIR
    actions += Use(p, u"Def Net", Prop("Text", "from definitions"));
    variables += Variable("FromDotNet");
#endif
    Write(Dir / "p.qxp5",
          "project\r\nbegin\r\n  name = T\r\n  targets\r\n  begin\r\n    target\r\n    begin\r\n"
          "      name = Default\r\n      targetid = {8B1C7E20-4F3A-4C6D-8E9B-2A5D1F0C3E71}\r\n"
          "      trootaction\r\n      begin\r\n" +
              actions + "      end\r\n    end\r\n  end\r\n  variables\r\n  begin\r\n    name = Project\r\n" +
              variables + "  end\r\nend");
  }
  // The project file is named relative to Dir, which is passed as the first argument; the package
  // folder is given by its full path.
  TRun Run(const fs::path& packages) {
    return test_support::RunQxcmd(Dir.string(), "p.qxp5 --packages:" + packages.string());
  }

  // Must stay declared before Dir, because members are initialised in declaration order and Dir
  // takes its path from this one.
  utils_test::TempDir Temp;
  fs::path Dir{Temp.path()};
};

// The package is validated first, then saved in both forms, read back and compared, and finally
// run once from each form with the same project.
TEST_F(QxcmdPackageDefinitionsTest, APackageBuiltThroughTheInterfacesSavesLoadsAndRuns) {
  auto package = BuildPackage();
  TStringList problems;
  package->Validate(problems);
  EXPECT_EQ(problems.Count(), 0) << ToUTF8(problems.Text());

  // Each form gets its own folder, so that a run pointed at one cannot pick up the other and hide
  // a fault in loading.
  const fs::path plain = Dir / "plain", enciphered = Dir / "enciphered";
  fs::create_directories(plain);
  fs::create_directories(enciphered);
  package->SaveToFile(FromUTF8((plain / "defs.pkg").string()), false);
  ExportActionPackage(*package, u"", FromUTF8((enciphered / "defs.pkgx").string()), false);
  std::ifstream raw(enciphered / "defs.pkgx", std::ios::binary);
  const std::string cipher((std::istreambuf_iterator<char>(raw)), {});
  // The file is searched as raw bytes for an action name that would be legible if the content had
  // been written as plain text.
  EXPECT_EQ(cipher.find("Def Greet"), std::string::npos) << "the .pkgx is enciphered";

  // Both forms read back to the same package: written again, not a byte differs.
  const std::string written = Saved(package);
  for (const fs::path& file : {plain / "defs.pkg", enciphered / "defs.pkgx"}) {
    SCOPED_TRACE(file.string());
    auto back = LoadBack(file);
    // An assertion and not an expectation: the checks below reach into actions, pages and events,
    // and would dereference null if some had been lost.
    ASSERT_EQ(back->GetActionCount(), package->GetActionCount());
    const std::string again = Saved(back);
    // Comparing inside EXPECT_TRUE keeps a failure short; EXPECT_EQ would print both packages
    // whole.
    EXPECT_TRUE(again == written) << FirstDifference(written, again);
    EXPECT_EQ(back->GetName(), u"Definitions & Friends");
    // The upper-case name also checks that lookup by name ignores case, as do "source" and
    // "ongreeted" below.
    auto greet = back->FindAction(u"DEF GREET");
    ASSERT_NE(greet, nullptr);
    EXPECT_EQ(greet->GetCodePage(), 65001u);
    // {Name} is replaced by the property's default, "world", while the {?Loud: ...?} part is
    // expected to stay in the text as written.
    EXPECT_EQ(greet->FormatDescription(), u"Greet world{?Loud: loudly?}");
    EXPECT_EQ(greet->FindProperty(u"source")->GetStringPropertySubtype(), stFilePath);
    EXPECT_EQ(greet->FindProperty(u"source")->GetFileFilter(), u"Text files (*.txt)|*.txt");
    EXPECT_TRUE(greet->FindProperty(u"Secret")->GetEncrypted());
    EXPECT_EQ(greet->FindEvent(u"ongreeted")->GetParameter(1)->GetParamType(), ptInOut);
    // The proxy stands for the package's shared page again.
    EXPECT_EQ(greet->GetPropertyPage(1), IZBUserActionPropertyPageDefPtr(back->FindPropertyPage(u"Shared Settings")));
    EXPECT_EQ(greet->GetPropertyPage(0)->GetControlEvent(0)->GetParameters().CommaText(), u"Sender,Value");
    // BuildPackage gives text to nine scripts of this action; the other six come from
    // CreateDefaultScripts and must survive the round trip as well.
    EXPECT_EQ(back->FindAction(u"Def Program")->GetScriptCount(), 15);
    EXPECT_EQ(back->FindAction(u"Def Greeter")->GetActionImplType(), atComObject);
    EXPECT_EQ(back->GetOptions()->GetOptionPage(0)->GetScriptLanguage(), u"JavaScript");
    EXPECT_EQ(back->GetPropertySet(0)->GetRegisteredTypeName(), u"propertyset.buildinfo");
  }

  WriteProject(package);
  for (const fs::path& folder : {plain, enciphered}) {
    SCOPED_TRACE(folder.string());
    TRun run = Run(folder);
    EXPECT_EQ(run.ExitCode, 0) << run.Output;
    // The Howdy line joins several parts: the project passes Name "Ada", the event hands it over
    // as Who, and the project's handler sets Reply to "handled for Ada". The trailing line breaks
    // make sure that nothing follows the expected text.
    for (const char* line : {"GREET TASKELO x3 loud=true ratio=1.5 lines=3 with help\n", "saw program-done\n",
                             "each one\n", "each two\n", "decided false\n", "RUNTIME RAN\n",
                             "Howdy, handled for Ada (event ran)\n", "Return code: 0 (OK)\n"})
      EXPECT_TRUE(run.Has(line)) << line << "\n" << run.Output;
#ifdef TASKELO_TEST_ASSEMBLY_DIR
    EXPECT_TRUE(run.Has("hello from .NET: from definitions\n")) << run.Output;
#endif
    // This description belongs to the action nested under Def Decide, so its appearance would mean
    // that a false decision still ran its children.
    EXPECT_FALSE(run.Has("Inside the skipped branch")) << run.Output;
  }
}

// A script and its parameters are definitions as the others are: the service registry makes a
// new one per request, a package's scripts are them, and a copy (what a run takes) is a list of
// its own. A package whose script was edited through them saves and runs.
TEST_F(QxcmdPackageDefinitionsTest, ScriptsAndTheirParametersAreDefinitionsOfTheRegistry) {
  // Runs before the first request to the registry. The objects below are resolved from TCoreIoC,
  // whereas the other test makes its package with make_shared.
  InitCore();
  const IZBUserActionScriptParamDefPtr param = TCoreIoC::Resolve<IZBUserActionScriptParamDef>();
  ASSERT_NE(param, nullptr);
  EXPECT_NE(param, TCoreIoC::Resolve<IZBUserActionScriptParamDef>());
  // Going from the interface to the underlying object and back must lead to the same definition,
  // not to a wrapper around it.
  EXPECT_EQ(Supports<IZBUserActionScriptParamDef>(param->AsObject()), param);

  const IZBUserActionScriptParamsDefPtr params = TCoreIoC::Resolve<IZBUserActionScriptParamsDef>();
  params->AddParam(u"Context", ptIn);
  const IZBUserActionScriptParamDefPtr data = params->AddParam(u"Data", ptIn);
  EXPECT_EQ(params->AddParam(u"DATA", ptInOut), data);  // a name in use only takes the direction
  EXPECT_EQ(params->GetCount(), 2);
  EXPECT_EQ(data->GetParamType(), ptInOut);
  data->SetValue(Variant(7));
  // The copy must own its parameters as well as its list: setting Data to 8 in the copy leaves 7
  // in the original, and removing Context from the original leaves the copy with two.
  const IZBUserActionScriptParamsDefPtr copy = params->Clone();
  copy->FindParam(u"data")->SetValue(Variant(8));
  EXPECT_EQ(data->GetValue().AsInteger(), 7);
  EXPECT_EQ(copy->GetParam(1)->GetValue().AsInteger(), 8);
  params->RemoveParamByName(u"CONTEXT");
  EXPECT_EQ(params->GetCount(), 1);
  EXPECT_EQ(copy->GetCount(), 2);

  const IZBUserActionPackageDefPtr package = TCoreIoC::Resolve<IZBUserActionPackageDef>();
  package->SetName(u"Scripts");
  // With no scripts given, the action keeps just its default ones, and the test edits OnExecute
  // through the interface.
  auto action = AddScriptAction(package, u"Def Script", atScript, StandardAction, {});
  AddProp(action, u"Word", PT::ptString, u"plain");
  const IZBUserScriptDefPtr script = action->FindScript(u"OnExecute");
  ASSERT_NE(script, nullptr);
  ASSERT_NE(script->GetParams()->FindParam(u"Context"), nullptr);
  // An extra parameter beyond the defaults, used further down to show that a clone of the script
  // has a parameter list of its own.
  script->GetParams()->AddParam(u"Extra", ptInOut);
  // A syntax error is found through the interface and named with its script.
  script->SetScript(u"return (;");
  TStringList messages;
  script->Validate(messages, u"JavaScript");
  // Only the text up to the line number is compared, so the test does not depend on the position
  // or wording the script engine reports.
  EXPECT_NE(messages.Text().find(u"OnExecute script error at line "), String::npos) << ToUTF8(messages.Text());
  // Replaces the broken text before anything is saved; the later comparison, the package file and
  // the run all use this version.
  script->SetScript(u"Context.SendMessage('through the interface: ' + Context.Properties.Word);\r\nreturn true;");

  // The element a script writes reads back into a definition of the registry's.
  auto doc = TXMLDocument::Create();
  // An empty node is passed as the parent, and the script's element is then read back as the
  // document's root.
  script->WriteToXML(doc, TXMLNode());
  const IZBUserScriptDefPtr back = TCoreIoC::Resolve<IZBUserScriptDef>();
  back->ReadFromXML(doc->DocumentElement());
  EXPECT_EQ(back->GetName(), u"OnExecute");
  EXPECT_EQ(back->GetScript(), script->GetScript());
  EXPECT_EQ(back->GetScriptType(), TZBScriptType::stFunction);
  const IZBUserScriptDefPtr clone = script->Clone();
  // Removing Extra from the clone must not touch the original, whose list is checked next.
  clone->GetParams()->RemoveParamByName(u"Extra");
  EXPECT_NE(script->GetParams()->FindParam(u"Extra"), nullptr);

  const fs::path folder = Dir / "packages";
  fs::create_directories(folder);
  package->SaveToFile(FromUTF8((folder / "scripts.pkg").string()), false);
  // A smaller project with a single action and no variables. Word is set to "edited" over the
  // default "plain", so the expected message shows that both the edited script and the project's
  // value reached the run.
  Write(Dir / "p.qxp5", "project\r\nbegin\r\n  name = T\r\n  targets\r\n  begin\r\n    target\r\n    begin\r\n"
                        "      name = Default\r\n      targetid = {8B1C7E20-4F3A-4C6D-8E9B-2A5D1F0C3E72}\r\n"
                        "      trootaction\r\n      begin\r\n" +
                            Use(package, u"Def Script", Prop("Word", "edited")) +
                            "      end\r\n    end\r\n  end\r\nend");
  TRun run = Run(folder);
  EXPECT_EQ(run.ExitCode, 0) << run.Output;
  EXPECT_TRUE(run.Has("through the interface: edited\n")) << run.Output;
}

}  // namespace
