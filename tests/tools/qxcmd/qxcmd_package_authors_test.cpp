// What a package author and a CI-server user meet with nothing but the README and docs/: the
// complete example of docs/action-packages.md run as it stands, Python common scripts, errors of
// OnLoaded, native objects in scripts (trigger files, the build context), program arguments, the
// events a program-running action needs, a plug-in beside its package, and the settings of a
// .NET-backed plug-in action. Each runs the console runner as a child process.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "../../core/foundation/utils/temp_dir.h"
#include "support/child_run.h"
#include "support/doc_example.h"

namespace {

namespace fs = std::filesystem;
using taskelo::test_support::RunCommandLine;
using taskelo::test_support::RunQxcmd;
using TRun = taskelo::test_support::TChildRun;

class QxcmdPackageAuthorsTest : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(Packages()); }
  fs::path Packages() const { return Dir / "packages"; }
  void Write(const fs::path& file, const std::string& text) { std::ofstream(file, std::ios::binary) << text; }
  void WritePackage(const std::string& name, const std::string& body) {
    Write(Packages() / name, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<zbactionpackage name=\"" + name +
                                 "\" zbversion=\"80\">\n" + body + "</zbactionpackage>\n");
  }
  // A project whose Default list holds the actions (text project language) and a variable Seen.
  void WriteProject(const std::string& actions) {
    Write(Dir / "p.qxp5",
          "project\r\nbegin\r\n  name = T\r\n  targets\r\n  begin\r\n    target\r\n    begin\r\n"
          "      name = Default\r\n      targetid = {8B1C7E20-4F3A-4C6D-8E9B-2A5D1F0C3E81}\r\n"
          "      trootaction\r\n      begin\r\n" +
              actions +
              "      end\r\n    end\r\n  end\r\n  variables\r\n  begin\r\n    name = Project\r\n    variable\r\n"
              "    begin\r\n      name = Seen\r\n      variablescope = vtProject\r\n    end\r\n  end\r\nend\r\n");
  }
  TRun Run(const std::string& extra = {}) {
    return RunQxcmd(Dir.string(), "p.qxp5 --packages:" + Packages().string() + extra);
  }

  taskelo::utils_test::TempDir Temp;
  fs::path Dir{Temp.path()};
};

std::string UseAction(const std::string& serializeAs, const std::string& id, const std::string& body = {}) {
  return "        " + serializeAs + "\r\n        begin\r\n          actiontypeid = " + id + "\r\n" + body +
         "        end\r\n";
}
std::string Script(const std::string& name, const std::string& code) {
  return "      <script name=\"" + name + "\"><scriptcode><![CDATA[" + code + "]]></scriptcode></script>\n";
}
std::string Action(const std::string& name, const std::string& id, const std::string& attributes,
                   const std::string& scripts, const std::string& properties = {}) {
  return "  <action name=\"" + name + "\" category=\"Tests\" id=\"" + id + "\" serialize-as=\"action.test." + name +
         "\" " + attributes + ">\n    <properties>\n" + properties + "    </properties>\n    <scripts>\n" + scripts +
         "    </scripts>\n  </action>\n";
}
// A Set Variable action of Seen (to value) whose BeforeAction script in language is code, each of
// its lines written as it is.
std::string SetSeenAfterScript(const std::string& language, const std::string& code,
                               const std::string& value = "\"%Seen%\"") {
  std::string lines;
  for (std::size_t at = 0; at < code.size();) {
    const std::size_t eol = std::min(code.find('\n', at), code.size());
    lines += "              " + code.substr(at, eol - at) + "\r\n";
    at = eol + 1;
  }
  return "        action.variable.set\r\n        begin\r\n          newvalue = " + value +
         "\r\n          variablename = Seen\r\n          tbuildscript\r\n          begin\r\n"
         "            name = BeforeAction\r\n            scriptlanguage = " +
         language + "\r\n            script >\r\n              beginscript\r\n" + lines +
         "              endscript\r\n          end\r\n        end\r\n";
}
const std::string kJs = "type=\"Script\" language=\"JavaScript\" base=\"Standard Action\"";
const std::string kPy = "type=\"Script\" language=\"Python\" base=\"Standard Action\"";

// --- The complete example of the package documentation ---

// The fenced block that follows "<!-- example:NAME -->" in docs/action-packages.md.
std::string DocExample(const std::string& name) {
  return taskelo::test_support::DocExample("action-packages.md", name);
}

#if defined(TASKELO_MCS) && defined(TASKELO_BRIDGE_ASSEMBLY)
TEST_F(QxcmdPackageAuthorsTest, TheDocumentedExampleRunsAsWritten) {
  for (const char* file : {"author.pkg", "Greeter.cs", "dotnet.pkg"}) {
    const std::string text = DocExample(file);
    ASSERT_FALSE(text.empty()) << file;
    Write(Packages() / file, text);
  }
  const std::string project = DocExample("project.qxp5");
  ASSERT_FALSE(project.empty());
  Write(Dir / "p.qxp5", project);
  // Compiled as the documentation says, against the bridge.
  TRun compile = RunCommandLine("'" TASKELO_MCS "' -nologo -target:library -r:'" TASKELO_BRIDGE_ASSEMBLY
                                "' -r:System.Core.dll -r:Microsoft.CSharp.dll -out:'" +
                                (Packages() / "Greeter.dll").string() + "' '" + (Packages() / "Greeter.cs").string() +
                                "'");
  ASSERT_EQ(compile.ExitCode, 0) << compile.Output;
  TRun run = RunQxcmd(Dir.string(), "p.qxp5 --packages:packages");
  EXPECT_EQ(run.ExitCode, 0) << run.Output;
  std::size_t at = 0;
  for (const char* line : {"Hello, package authors!\n", "#lap: 1\n", "#lap: 2\n", "saw word alpha\n",
                           "saw word beta\n", "the shell said 3\n", "Hello from C#, Ada\n"}) {
    const std::size_t found = run.Output.find(line, at);
    ASSERT_NE(found, std::string::npos) << "missing in order: " << line << "\n" << run.Output;
    at = found;
  }
  EXPECT_EQ(run.Output.find("Warning"), std::string::npos) << run.Output;
}
#endif

// --- Python common scripts ---

// Only the event's body is indented: a helper with a blank line and a constant after it, and a
// helper beside a package common script, keep their own indentation.
TEST_F(QxcmdPackageAuthorsTest, PythonCommonScriptsKeepTheirOwnIndentation) {
  WritePackage("py.pkg",
               "  <CommonScript><Script Language=\"python\"><![CDATA[X = 1]]></Script></CommonScript>\n" +
                   Action("pydecorate", "{5D1A7A40-0B1E-4C5B-9B77-2F0C1A6E7E01}", kPy,
                          Script("OnExecute", "Context.SendMessage(decorate('one'))") +
                              Script("CommonScript", "def decorate(t):\n    return PREFIX + t\n\nPREFIX = 'py-'")) +
                   Action("pyhelper", "{5D1A7A40-0B1E-4C5B-9B77-2F0C1A6E7E02}", kPy,
                          Script("OnExecute", "def local(v):\n    return v + 10\n\n"
                                              "Context.SendMessage('helper ' + str(local(helper(X))))") +
                              Script("CommonScript", "def helper(x):\n    return x * 2\n")));
  WriteProject(UseAction("action.test.pydecorate", "{5D1A7A40-0B1E-4C5B-9B77-2F0C1A6E7E01}") +
               UseAction("action.test.pyhelper", "{5D1A7A40-0B1E-4C5B-9B77-2F0C1A6E7E02}"));
  TRun run = Run();
  EXPECT_EQ(run.ExitCode, 0) << run.Output;
  EXPECT_TRUE(run.Has("py-one\n")) << run.Output;
  EXPECT_TRUE(run.Has("helper 12\n")) << run.Output;
  EXPECT_EQ(run.Output.find("indent"), std::string::npos) << run.Output;
}

// --- OnLoaded ---

// An error raised while the project loads reaches the user, naming the action and its package.
TEST_F(QxcmdPackageAuthorsTest, AnErrorInOnLoadedIsReportedWithTheActionAndPackage) {
  struct TCase {
    const char* language;
    const char* raise;
  } cases[] = {{"JavaScript", "throw new Error('no ' + 'licence');"}, {"Python", "raise Exception('no ' + 'licence')"}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.language);
    const std::string attrs = std::string("type=\"Script\" language=\"") + c.language + "\" base=\"Standard Action\"";
    WritePackage("loaded.pkg", Action("loader", "{5D1A7A40-0B1E-4C5B-9B77-2F0C1A6E7E11}", attrs,
                                      Script("OnLoaded", c.raise) +
                                          Script("OnExecute", std::string(c.language) == "Python" ? "return True"
                                                                                                  : "return true;")));
    WriteProject(UseAction("action.test.loader", "{5D1A7A40-0B1E-4C5B-9B77-2F0C1A6E7E11}"));
    TRun run = Run();
    EXPECT_TRUE(run.Has("Error occured in OnLoaded action event:")) << run.Output;
    EXPECT_TRUE(run.Has("Action \"loader\" of package " + (Packages() / "loaded.pkg").string())) << run.Output;
    EXPECT_TRUE(run.Has("no licence")) << run.Output;
  }
}

// --- Native objects in scripts ---

// The trigger files and the build context from JavaScript and Python: an item by index, a member
// without arguments called with parentheses, a collection item by a numeric index, and the
// objects as text.
TEST_F(QxcmdPackageAuthorsTest, ScriptsIndexCallAndPrintNativeObjects) {
  fs::copy_file(fs::path(TASKELO_SOURCE_DIR) / "tests/data/ci/build_context.xml", Dir / "context.xml");
  Write(Dir / "trigger.xml",
        "<?xml version=\"1.0\"?>\n<TriggerOutput TriggerName=\"nightly\"><ArrayOfModifications>"
        "<FileModificationItem name=\"src/a.cpp\"><values><value type=\"Version\">7</value>"
        "<value type=\"User\">ann</value><value type=\"Action\">Modified</value><value type=\"Comment\">fix</value>"
        "</values></FileModificationItem></ArrayOfModifications></TriggerOutput>\n");
  const std::string js =
      "ZBVars.Seen = 'js item=' + ZBTriggerFiles.Item(0).ToString() + ' list=' + "
      "ZBTriggerFiles.ToString().replace(/\\r\\n/g, ';') + ' text=' + String(ZBTriggerFiles).length + "
      "' plus=' + ('' + ZBTriggerFiles.Item(0)) + ' cs=' + Meridox.Build.ChangeSets[0].RepoChangeSetID + "
      "' cs1=' + Meridox.Build.ChangeSets['1'].RepoChangeSetID + ' count=' + ZBTriggerFiles.Count;";
  const std::string py =
      "ZBVars.Seen = 'py item=' + ZBTriggerFiles.Item(0).ToString() + ' list=' + "
      "ZBTriggerFiles.ToString().replace('\\r\\n', ';') + ' text=' + str(ZBTriggerFiles.Item(0)) + "
      "' cs=' + Meridox.Build.ChangeSets[0].RepoChangeSetID + ' count=' + str(ZBTriggerFiles.Count)";
  std::string actions;
  for (const auto& [language, code] : {std::pair<std::string, std::string>{"JavaScript", js}, {"Python", py}})
    actions += SetSeenAfterScript(language, code);
  WriteProject(actions);
  TRun run = RunQxcmd(Dir.string(), "p.qxp5 -context:context.xml -triggerfiles:trigger.xml");
  EXPECT_EQ(run.ExitCode, 0) << run.Output;
  EXPECT_TRUE(run.Has("Variable Seen set to: js item=src/a.cpp|Modified|ann|fix list=src/a.cpp|Modified|ann|fix; "
                      "text=28 plus=src/a.cpp|Modified|ann|fix cs=a1b2c3 cs1=d4e5f6 count=1\n"))
      << run.Output;
  EXPECT_TRUE(run.Has("Variable Seen set to: py item=src/a.cpp|Modified|ann|fix list=src/a.cpp|Modified|ann|fix; "
                      "text=src/a.cpp|Modified|ann|fix cs=a1b2c3 count=1\n"))
      << run.Output;
}

// Every spelling an author uses for the members of the trigger files and the build context, in
// JavaScript and in Python: a property read as a value and called with parentheses in one script
// (and after a comment or an earlier script that calls it), a method fetched by name or into a
// variable and called later, an item by index, the count and the items of a collection in a loop.
TEST_F(QxcmdPackageAuthorsTest, NativeObjectMembersWorkInEverySpelling) {
  fs::copy_file(fs::path(TASKELO_SOURCE_DIR) / "tests/data/ci/build_context.xml", Dir / "context.xml");
  std::string items;
  for (const char* name : {"a.cpp", "b.cpp", "c.cpp"})
    items += std::string("<FileModificationItem name=\"") + name + "\"><values><value type=\"Version\">7</value>"
             "</values></FileModificationItem>";
  Write(Dir / "trigger.xml", "<?xml version=\"1.0\"?>\n<TriggerOutput><ArrayOfModifications>" + items +
                                 "</ArrayOfModifications></TriggerOutput>\n");
  const std::string js1 =
      "// .Count() works too\n"
      "var a = ZBTriggerFiles.Count();\n"
      "var names = '';\n"
      "for (i = 0; i < ZBTriggerFiles.Count; i++) names += ZBTriggerFiles.Item(i).FileName + ',';\n"
      "var f = ZBTriggerFiles.Item;\n"
      "ZBVars.Seen = 'js a=' + a + ' count=' + ZBTriggerFiles.Count + ' same=' + (ZBTriggerFiles.Count === 3) +"
      " ' names=' + names + ' named=' + ZBTriggerFiles['Item'](0).FileName + ' var=' + f(1).FileName +"
      " ' index=' + ZBTriggerFiles[2].FileName + ' file=' + ZBTriggerFiles.Item(0).FileName() +"
      " ' build=' + Meridox.Build.BuildNumber + '/' + Meridox.Build().BuildNumber() +"
      " ' sets=' + Meridox.Build.ChangeSets.Count() + '/' + (Meridox.Build.ChangeSets.Count === 2) +"
      " ' first=' + Meridox.Build.ChangeSets[0].RepoChangeSetID;";
  // A later script on the same engine that does not call Count reads it as a value.
  const std::string js2 = "ZBVars.Seen = ZBTriggerFiles.Count;";
  const std::string py =
      "c = ZBTriggerFiles.Count()\n"
      "names = ','.join(f.FileName for f in ZBTriggerFiles)\n"
      "ZBVars.Seen = ('py n=%d' % ZBTriggerFiles.Count) + ' c=' + str(c) + ' len=' + str(len(ZBTriggerFiles)) +"
      " ' names=' + names + ' get=' + getattr(ZBTriggerFiles, 'Item')(0).FileName +"
      " ' named=' + ZBTriggerFiles['Item'](1).FileName + ' index=' + ZBTriggerFiles[2].FileName +"
      " ' same=' + str(ZBTriggerFiles.Count == 3) + ' build=%d/%d' % (Meridox.Build.BuildNumber,"
      " Meridox.Build().BuildNumber()) + ' sets=' + ','.join(x.RepoChangeSetID for x in Meridox.Build.ChangeSets) +"
      " ' n=%d' % len(Meridox.Build.ChangeSets)";
  std::string actions;
  for (const auto& [language, code] :
       {std::pair<std::string, std::string>{"JavaScript", js1}, {"JavaScript", js2}, {"Python", py}})
    actions += SetSeenAfterScript(language, code);
  WriteProject(actions);
  TRun run = RunQxcmd(Dir.string(), "p.qxp5 -context:context.xml -triggerfiles:trigger.xml");
  EXPECT_EQ(run.ExitCode, 0) << run.Output;
  EXPECT_TRUE(run.Has("Variable Seen set to: js a=3 count=3 same=true names=a.cpp,b.cpp,c.cpp, named=a.cpp var=b.cpp "
                      "index=c.cpp file=a.cpp build=1042/1042 sets=2/true first=a1b2c3\n"))
      << run.Output;
  EXPECT_TRUE(run.Has("Variable Seen set to: 3\n")) << run.Output;
  EXPECT_TRUE(run.Has("Variable Seen set to: py n=3 c=3 len=3 names=a.cpp,b.cpp,c.cpp get=a.cpp named=b.cpp "
                      "index=c.cpp same=True build=1042/1042 sets=a1b2c3,d4e5f6 n=2\n"))
      << run.Output;
}

// A file set by its bare name, in JavaScript and in Python: the loops each language writes over
// a collection, an entry by index, and the members of its expression spelling (File with and
// without a quote, AllFiles with and without arguments, the File<N> name, IsEmpty, the set as
// text), with the expression's message for an index outside the set.
TEST_F(QxcmdPackageAuthorsTest, FileSetsIterateAndHaveTheirExpressionMembersInScripts) {
  fs::create_directories(Dir / "src");
  for (const char* name : {"b.c", "a.c", "c.c"}) Write(Dir / "src" / name, "int x;\n");
  const std::string define =
      "        action.fileset.define\r\n        begin\r\n          filesetname = Srcs\r\n          fileset\r\n"
      "          begin\r\n            name = Srcs\r\n            basedirectory = \"" + (Dir / "src").string() +
      "\"\r\n            sortby = fsNameASCII\r\n            sortascending = true\r\n"
      "            outputquoting = qtNone\r\n            outputseparator = spSemiColon\r\n"
      "            fileset.patternlist\r\n            begin\r\n              name = PATTERNLIST\r\n"
      "              fileset.pattern\r\n              begin\r\n                item = \"*.c\"\r\n"
      "              end\r\n            end\r\n          end\r\n        end\r\n";
  const std::string js =
      "var names = '', via = '';\n"
      "for (var i = 0; i < Srcs.Count; i++) names += Srcs.Item(i).split('/').pop() + ',';\n"
      "for (var j = 0; j < Srcs.Count; j++) via += Srcs[j].split('/').pop();\n"
      "ZBVars.Seen = 'js names=' + names + ' via=' + via + ' file=' + Srcs.File(2).split('/').pop() +"
      " ' quoted=' + Srcs.File(0, 'single').charAt(0) + ' all=' + Srcs.AllFiles('none', 'comma').split(',').length +"
      " ' plain=' + Srcs.AllFiles.split(';').length + ' named=' + Srcs.File1.split('/').pop() +"
      " ' empty=' + Srcs.IsEmpty + ' text=' + (String(Srcs).split('\\r\\n')[0] == Srcs.Item(0));";
  const std::string py =
      "import os\n"
      "names = ','.join(os.path.basename(f) for f in Srcs)\n"
      "try:\n"
      "    Srcs.File(5)\n"
      "    error = 'none'\n"
      "except Exception as e:\n"
      "    error = str(e)\n"
      "ZBVars.Seen = 'py n=%d names=%s index=%s file=%s quoted=%s all=%d named=%s empty=%s error=%s' % ("
      "len(Srcs), names, os.path.basename(Srcs[1]), os.path.basename(Srcs.File(0)), Srcs.File(0, 'double')[0],"
      " len(Srcs.AllFiles('none', 'tab').split('\\t')), os.path.basename(Srcs.File2), Srcs.IsEmpty, error)";
  std::string actions = define;
  for (const auto& [language, code] : {std::pair<std::string, std::string>{"JavaScript", js}, {"Python", py}})
    actions += SetSeenAfterScript(language, code);
  WriteProject(actions);
  TRun run = Run();
  EXPECT_EQ(run.ExitCode, 0) << run.Output;
  EXPECT_TRUE(run.Has("Variable Seen set to: js names=a.c,b.c,c.c, via=a.cb.cc.c file=c.c quoted=' all=3 plain=3 "
                      "named=b.c empty=false text=true\n"))
      << run.Output;
  EXPECT_TRUE(run.Has("Variable Seen set to: py n=3 names=a.c,b.c,c.c index=b.c file=a.c quoted=\" all=3 named=c.c "
                      "empty=False error=Invalid FileSet index. The fileset contains [3] items, the "
                      "requested index [5] is invalid.\n"))
      << run.Output;
}

// Date-time values reach scripts as their language's date (Python's datetime, JavaScript's Date,
// the same local time) and come back as date-times: the build context's start and a package
// action's DateTime property, read, moved on and written back from Python.
TEST_F(QxcmdPackageAuthorsTest, DatesReachScriptsAsDatesAndComeBack) {
  fs::copy_file(fs::path(TASKELO_SOURCE_DIR) / "tests/data/ci/build_context.xml", Dir / "context.xml");
  WritePackage("dates.pkg",
               Action("pydates", "{5D1A7A40-0B1E-4C5B-9B77-2F0C1A6E7E51}", kPy,
                      Script("OnExecute", "import datetime\n"
                                          "w = Context.Properties.When\n"
                                          "Context.Properties.When = w + datetime.timedelta(days=1, milliseconds=250)\n"
                                          "back = Context.Properties.When\n"
                                          "Context.SendMessage('py when %s %s then %s' % (type(w).__name__, w, "
                                          "back.isoformat(' ')))\n"
                                          "return True"),
                      "      <property name=\"When\" type=\"datetime\"><defaultvalue><![CDATA[2024-03-05 14:07:09]]>"
                      "</defaultvalue></property>\n"));
  const std::string js =
      "var s = Meridox.Build.StartedAt;\n"
      "ZBVars.Seen = 'js ' + (s instanceof Date) + ' ' + s.getFullYear() + '-' + (s.getMonth() + 1) + '-' +"
      " s.getDate() + ' ' + s.getHours() + ':' + s.getMinutes() + ':' + s.getSeconds();";
  const std::string py = "import datetime\n"
                         "s = Meridox.Build.StartedAt\n"
                         "ZBVars.Seen = 'py %s %d-%d-%d %d:%d:%d next %s' % (type(s).__name__, s.year, s.month, s.day,"
                         " s.hour, s.minute, s.second, (s + datetime.timedelta(hours=12)).date())";
  WriteProject(SetSeenAfterScript("JavaScript", js) + SetSeenAfterScript("Python", py) +
               UseAction("action.test.pydates", "{5D1A7A40-0B1E-4C5B-9B77-2F0C1A6E7E51}"));
  TRun run = Run(" -context:" + (Dir / "context.xml").string());
  EXPECT_EQ(run.ExitCode, 0) << run.Output;
  EXPECT_TRUE(run.Has("Variable Seen set to: js true 2024-3-5 14:7:9\n")) << run.Output;
  EXPECT_TRUE(run.Has("Variable Seen set to: py datetime 2024-3-5 14:7:9 next 2024-03-06\n")) << run.Output;
  EXPECT_TRUE(run.Has("py when datetime 2024-03-05 14:07:09 then 2024-03-06 14:07:09.250000\n")) << run.Output;
}

// --- What the author wrote ---

// A Python event body is indented by logical line: the lines of a string literal keep their text,
// a "def" inside one included.
TEST_F(QxcmdPackageAuthorsTest, PythonEventBodiesKeepTheirStringLiterals) {
  WritePackage("strings.pkg",
               Action("pystrings", "{5D1A7A40-0B1E-4C5B-9B77-2F0C1A6E7E41}", kPy,
                      Script("OnExecute", "s = '''a\ndef x():\n    b'''\nt = \"\"\"\n  two\"\"\"\n"
                                          "def local():\n    return '''in\n function'''\n"
                                          "Context.SendMessage(repr(s) + ' ' + repr(t) + ' ' + repr(local()))\n"
                                          "return True")));
  WriteProject(UseAction("action.test.pystrings", "{5D1A7A40-0B1E-4C5B-9B77-2F0C1A6E7E41}"));
  TRun run = Run();
  EXPECT_EQ(run.ExitCode, 0) << run.Output;
  EXPECT_TRUE(run.Has("'a\\ndef x():\\n    b' '\\n  two' 'in\\n function'\n")) << run.Output;
}

// The scripts of one run on the pooled engine: a global function is found after a division that
// follows "i++"; a script that changes the built-ins (Math.max, String.prototype) and assigns to a
// global function has them for itself, and the next script finds them as they were made.
TEST_F(QxcmdPackageAuthorsTest, EachJavaScriptFindsTheGlobalFunctionsAndBuiltInsAsMade) {
  WriteProject(
      SetSeenAfterScript("JavaScript", "var i = 1;\nZBVars.Seen = i++ / 2 + ExtractFileExt('a.b').length / 1;") +
      SetSeenAfterScript("JavaScript",
                         "Math.max = function () { return 0; };\nString.prototype.x = 1;\n"
                         "ExtractFileExt = function () { return 'mine'; };\n"
                         "ZBVars.Seen = 'changed ' + Math.max(1, 2) + ' ' + ''.x + ' ' + ExtractFileExt('a.b');") +
      SetSeenAfterScript("JavaScript",
                         "ZBVars.Seen = 'later ' + Math.max(1, 2) + ' ' + typeof ''.x + ' ' + ExtractFileExt('a.b');"));
  TRun run = Run();
  EXPECT_EQ(run.ExitCode, 0) << run.Output;
  std::size_t at = 0;
  for (const char* line : {"Variable Seen set to: 2.5\n", "Variable Seen set to: changed 0 1 mine\n",
                           "Variable Seen set to: later 2 undefined .b\n"}) {
    const std::size_t found = run.Output.find(line, at);
    ASSERT_NE(found, std::string::npos) << "missing in order: " << line << "\n" << run.Output;
    at = found;
  }
}

// A script error names the author's own line, not the line of the text the engine ran (where the
// procedure's header comes first): in an event of a package action, its common script, and an
// action's event script, in JavaScript and in Python.
TEST_F(QxcmdPackageAuthorsTest, ScriptErrorsNameTheAuthorsOwnLine) {
  struct TCase {
    const char* name;
    const char* language;
    std::string execute;
    std::string common;
    const char* location;
  } cases[] = {
      {"py_first", "Python", "no_such_name\nreturn True", "", "Line: 1"},
      {"py_third", "Python", "a = 1\nb = 2\nraise Exception('third')", "", "Line: 3"},
      {"py_syntax", "Python", "a = 1\nb = = 2\nreturn True", "", "Line: 2"},
      {"py_open", "Python", "a = 1\ns = '''open\nreturn True", "", "Line: 2"},
      {"py_common", "Python", "return helper()", "def helper():\n    return missing",
       "In Action CommonScript, Line: 2"},
      {"js_first", "JavaScript", "noSuchFunction();\nreturn true;", "", "Line: 1"},
      {"js_third", "JavaScript", "var a = 1;\n\nthrow new Error('third');", "", "Line: 3"},
      {"js_syntax", "JavaScript", "var a = (;\nreturn true;", "", "Line: 1"},
      {"js_common", "JavaScript", "return helper();", "function helper() {\n  return missing;\n}",
       "In Action CommonScript, Line: 2"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string attrs = std::string("type=\"Script\" language=\"") + c.language + "\" base=\"Standard Action\"";
    WritePackage("lines.pkg", Action("lines", "{5D1A7A40-0B1E-4C5B-9B77-2F0C1A6E7E42}", attrs,
                                     Script("OnExecute", c.execute) +
                                         (c.common.empty() ? std::string() : Script("CommonScript", c.common))));
    WriteProject(UseAction("action.test.lines", "{5D1A7A40-0B1E-4C5B-9B77-2F0C1A6E7E42}"));
    TRun run = Run();
    EXPECT_NE(run.ExitCode, 0) << run.Output;
    EXPECT_TRUE(run.Has(std::string(c.location) + "\n")) << run.Output;
    EXPECT_FALSE(run.Has("line 3") || run.Has("(line ")) << run.Output;  // no other count of lines
  }
  // An action's own event script.
  for (const char* language : {"JavaScript", "Python"}) {
    SCOPED_TRACE(language);
    WriteProject(SetSeenAfterScript(language, "no_such_name", "x"));
    TRun run = Run();
    EXPECT_NE(run.ExitCode, 0) << run.Output;
    EXPECT_TRUE(run.Has("Line: 1\n")) << run.Output;
    EXPECT_FALSE(run.Has("Line: 2\n")) << run.Output;
  }
}

// --- Programs ---

const char* const kProgram = "{5D1A7A40-0B1E-4C5B-9B77-2F0C1A6E7E21}";

// A program-running action in JavaScript; events is the set of scripts it has.
std::string ProgramAction(const std::string& scripts) {
  return Action("program", kProgram, "type=\"Script\" language=\"JavaScript\" base=\"Execute Program Action\"",
                scripts);
}
// leftOut is not written; emptied is written with no text; failing makes the program's exit a
// failure (so that OnFailure runs).
std::string ProgramEvents(const std::string& leftOut = {}, const std::string& emptied = {}, bool failing = false) {
  // The shell prints each argument after its script between bars: an argument with quotes and a
  // backslash, an empty one, one that ends in a backslash.
  const std::pair<const char*, const char*> events[] = {
      {"GetExecutablePath", "return '/bin/sh';"},
      {"GetStartDir", "return '';"},
      {"GetEnvironmentBlock", "return true;"},
      {"GetCommandLine",
       "CommandLine.Add('-c');\nCommandLine.Add('printf \"|%s\" \"$@\"; exit 3');\nCommandLine.Add('sh');\n"
       "CommandLine.Add('a \"b\" \\\\c');\nCommandLine.Add('');\nCommandLine.Add('tail\\\\');\nreturn true;"},
      {"BeforeExecute", "return true;"},
      {"OnStdOut", "Context.SendMessage('said ' + String(Data).replace(/\\r\\n$/, ''));"},
      {"OnInterpretResult", failing ? "return iRes == 0;" : "return iRes == 3;"},
      {"OnSuccess", "Context.SendMessage('exit ' + iRes);\nreturn true;"},
      {"OnFailure", "Context.SendMessage('failed ' + iRes);\nreturn false;"}};
  std::string scripts;
  for (const auto& [name, code] : events)
    if (leftOut != name) scripts += Script(name, emptied == name ? "" : code);
  return scripts;
}

// Each argument reaches the program as it was added: quotes, backslashes, an empty one.
TEST_F(QxcmdPackageAuthorsTest, CommandLineArgumentsReachTheProgramUnchanged) {
  WritePackage("program.pkg", ProgramAction(ProgramEvents()));
  WriteProject(UseAction("action.test.program", kProgram));
  TRun run = Run();
  EXPECT_EQ(run.ExitCode, 0) << run.Output;
  EXPECT_TRUE(run.Has("said |a \"b\" \\c||tail\\\n")) << run.Output;
  EXPECT_TRUE(run.Has("exit 3\n")) << run.Output;
}

// An event the program run needs is named: "not found" when the package left it out, "empty"
// when it is there without text.
TEST_F(QxcmdPackageAuthorsTest, AMissingOrEmptyProgramEventIsNamed) {
  for (const char* event : {"GetExecutablePath", "GetStartDir", "GetEnvironmentBlock", "GetCommandLine",
                            "BeforeExecute", "OnInterpretResult", "OnSuccess", "OnFailure"}) {
    const bool failing = std::string(event) == "OnFailure";
    for (const bool leftOut : {true, false}) {
      SCOPED_TRACE(std::string(event) + (leftOut ? " left out" : " empty"));
      WritePackage("program.pkg", ProgramAction(leftOut ? ProgramEvents(event, {}, failing)
                                                        : ProgramEvents({}, event, failing)));
      WriteProject(UseAction("action.test.program", kProgram));
      TRun run = Run();
      EXPECT_NE(run.ExitCode, 0) << run.Output;
      const std::string notFound = std::string(event) + " Script not found!\n";
      const std::string empty = std::string("Action ") + event + " Script is empty!\n";
      EXPECT_EQ(run.Has(notFound), leftOut) << run.Output;
      EXPECT_EQ(run.Has(empty), !leftOut) << run.Output;
      EXPECT_EQ(run.Output.find("GetEnvironmentVars"), std::string::npos) << run.Output;
      EXPECT_EQ(run.Output.find("without an error message"), std::string::npos) << run.Output;
    }
  }
}

// A program's events that run the shell script given, in the environment the GetEnvironmentBlock
// body makes; OnStdOut logs each line as "said <line>".
std::string ShellProgramEvents(const std::string& program, const std::string& environment, const std::string& script) {
  return Script("GetExecutablePath", "return '" + program + "';") + Script("GetStartDir", "return '';") +
         Script("GetEnvironmentBlock", environment + "\nreturn true;") +
         Script("GetCommandLine", "CommandLine.Add('-c');\nCommandLine.Add('" + script + "');\nreturn true;") +
         Script("BeforeExecute", "return true;") +
         Script("OnStdOut",
                "var l = String(Data).split('\\r\\n');\n"
                "for (var i = 0; i < l.length; i++) if (l[i] != '') Context.SendMessage('said ' + l[i]);") +
         Script("OnInterpretResult", "return iRes == 0;") + Script("OnSuccess", "return true;") +
         Script("OnFailure", "Context.SendMessage('failed ' + iRes);\nreturn false;");
}

// A program gets the signals qxcmd ignores for itself (a full pipe, a file-size limit) with their
// default action, as from a shell: a program that raises one ends by it.
TEST_F(QxcmdPackageAuthorsTest, AProgramDoesNotInheritTheSignalsQxcmdIgnores) {
  for (const char* signal : {"XFSZ", "PIPE"}) {
    SCOPED_TRACE(signal);
    WritePackage("program.pkg",
                 ProgramAction(ShellProgramEvents("/bin/sh", "", std::string("kill -s ") + signal + " $$; echo survived")));
    WriteProject(UseAction("action.test.program", kProgram));
    TRun run = Run();
    EXPECT_NE(run.ExitCode, 0) << run.Output;
    EXPECT_FALSE(run.Has("said survived\n")) << run.Output;
  }
}

// Without live capture standard error comes with the collected output to OnStdOut, and OnStdErr
// is never called; with it, each line goes to the event of its stream.
TEST_F(QxcmdPackageAuthorsTest, StandardErrorReachesOnStdOutUnlessCapturedLive) {
  for (const bool live : {false, true}) {
    SCOPED_TRACE(live ? "live" : "collected");
    std::string events = ShellProgramEvents("/bin/sh", "", "echo to-out; echo to-err >&2") +
                         Script("OnStdErr", "Context.SendMessage('stderr event ' + Data);");
    if (live) {
      const std::string plain = Script("BeforeExecute", "return true;");
      events.replace(events.find(plain), plain.size(), Script("BeforeExecute", "LiveCapture = true;\nreturn true;"));
    }
    WritePackage("program.pkg", ProgramAction(events));
    WriteProject(UseAction("action.test.program", kProgram));
    TRun run = Run();
    EXPECT_EQ(run.ExitCode, 0) << run.Output;
    EXPECT_TRUE(run.Has("said to-out\n")) << run.Output;
    EXPECT_EQ(run.Has("said to-err\n"), !live) << run.Output;
    EXPECT_EQ(run.Has("stderr event to-err\n"), live) << run.Output;
  }
}

// A program named without a folder is found as a shell finds it, along the PATH the program gets
// (the one its environment block sets), and runs in the current folder; one found nowhere is
// named with the folders searched.
TEST_F(QxcmdPackageAuthorsTest, AProgramNamedWithoutAFolderIsFoundAlongItsPath) {
  const fs::path tools = Dir / "tools";
  fs::create_directories(tools);
  Write(tools / "taskelo-tool", "#!/bin/sh\nexec /bin/sh \"$@\"\n");
  fs::permissions(tools / "taskelo-tool", fs::perms::owner_all);
  const std::string setPath =
      "EnvironmentBlock.LoadCurrentEnvironmentBlock();\nEnvironmentBlock.AddOrSet('PATH', '" + tools.string() +
      ":/usr/bin:/bin');";
  struct Case {
    const char* program;
    bool ownPath;
    bool runs;
  } cases[] = {{"sh", false, true}, {"taskelo-tool", true, true}, {"taskelo-tool", false, false},
               {"taskelo-no-such-tool", true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.program) + (c.ownPath ? " with its own PATH" : ""));
    WritePackage("program.pkg",
                 ProgramAction(ShellProgramEvents(c.program, c.ownPath ? setPath : "", "pwd -P")));
    WriteProject(UseAction("action.test.program", kProgram));
    TRun run = RunQxcmd(Dir.string(), "p.qxp5 --packages:" + Packages().string(), "PATH=/usr/bin:/bin");
    if (c.runs) {
      EXPECT_EQ(run.ExitCode, 0) << run.Output;
      EXPECT_TRUE(run.Has("said " + fs::canonical(Dir).string() + "\n")) << run.Output;
    } else {
      EXPECT_NE(run.ExitCode, 0) << run.Output;
      const std::string searched = c.ownPath ? tools.string() + ":/usr/bin:/bin" : "/usr/bin:/bin";
      EXPECT_TRUE(run.Has("File not found at the provided executable path (" + std::string(c.program) +
                          "), looked for along PATH " + searched + "\n"))
          << run.Output;
    }
  }
}

// The environment block reaches the program entry by entry: a value that holds a line break (as
// an exported shell function does) arrives whole.
TEST_F(QxcmdPackageAuthorsTest, AnEnvironmentValueWithALineBreakArrivesWhole) {
  WritePackage("program.pkg",
               ProgramAction(ShellProgramEvents("/bin/sh", "EnvironmentBlock.LoadCurrentEnvironmentBlock();",
                                                "case \"$TASKELO_TWO_LINES\" in *second) echo whole;; "
                                                "*) echo cut;; esac")));
  WriteProject(UseAction("action.test.program", kProgram));
  TRun run = RunQxcmd(Dir.string(), "p.qxp5 --packages:" + Packages().string(),
                      "TASKELO_TWO_LINES=\"$(printf 'first\\nsecond')\"");
  EXPECT_EQ(run.ExitCode, 0) << run.Output;
  EXPECT_TRUE(run.Has("said whole\n")) << run.Output;
}

// --- Plug-ins ---

// A relative AssociatedBPL names the plug-in beside the package.
TEST_F(QxcmdPackageAuthorsTest, ARelativePluginPathIsFoundBesideThePackage) {
  fs::copy_file(std::string(TASKELO_QXCMD_PLUGIN_DIR) + "/qxcmd_greeter_plugin.so", Packages() / "greeter.so");
  const char* const id = "{5D1A7A40-0B1E-4C5B-9B77-2F0C1A6E7E31}";
  WritePackage("greeter.pkg",
               "  <AssociatedBPL><![CDATA[greeter.so]]></AssociatedBPL>\n"
               "  <action name=\"Greeter\" category=\"Tests\" id=\"" + std::string(id) +
                   "\" serialize-as=\"action.test.greeter\" type=\"ComObject\" progid=\"Taskelo.Test.EventGreeter\" "
                   "base=\"Standard Action\">\n    <properties>\n      <property name=\"Name\" type=\"string\"/>\n"
                   "      <property name=\"Reply\" type=\"string\"/>\n    </properties>\n"
                   "    <events><event name=\"OnGreet\"><parameter name=\"Who\" type=\"IN\"/></event></events>\n"
                   "  </action>\n");
  WriteProject(UseAction("action.test.greeter", id,
                         "          as.Name = \"Ada\"\r\n          tbuildscript\r\n          begin\r\n"
                         "            name = OnGreet\r\n            scriptlanguage = JavaScript\r\n"
                         "            script >\r\n              beginscript\r\n              "
                         "ActionProperties.Reply = Who;\r\n              endscript\r\n          end\r\n"));
  // Run from another folder: the path is the package's, not the current folder's.
  const fs::path elsewhere = Dir / "elsewhere";
  fs::create_directories(elsewhere);
  TRun run = RunQxcmd(elsewhere.string(), "'" + (Dir / "p.qxp5").string() + "' --packages:" + Packages().string());
  EXPECT_EQ(run.ExitCode, 0) << run.Output;
  EXPECT_TRUE(run.Has("(no options), Ada (event ran)\n")) << run.Output;
  EXPECT_EQ(run.Output.find("could not be loaded"), std::string::npos) << run.Output;
}

// A plug-in's action meets a stack the project defines as the list interface, through the
// project-object service of its context: the type name, the category, the name and the items.
TEST_F(QxcmdPackageAuthorsTest, APluginActionReadsAStackThroughTheListInterface) {
  const char* const id = "{5D1A7A40-0B1E-4C5B-9B77-2F0C1A6E7E32}";
  WritePackage("lists.pkg",
               "  <AssociatedBPL><![CDATA[" TASKELO_QXCMD_PLUGIN_DIR "/qxcmd_greeter_plugin.so]]></AssociatedBPL>\n"
               "  <action name=\"List Reader\" category=\"Tests\" id=\"" + std::string(id) +
                   "\" serialize-as=\"action.test.listreader\" type=\"ComObject\" progid=\"Taskelo.Test.ListReader\" "
                   "base=\"Standard Action\">\n    <properties>\n      <property name=\"ListName\" type=\"string\"/>\n"
                   "    </properties>\n  </action>\n");
  auto action = [](const std::string& kind, const std::string& members) {
    return "        action.stack-queue." + kind + "\r\n        begin\r\n" + members + "        end\r\n";
  };
  WriteProject(action("define", "          listname = Pile\r\n          list\r\n          begin\r\n"
                                "            listtype = ltStack\r\n            name = Pile\r\n          end\r\n") +
               action("push", "          item = first\r\n          listname = Pile\r\n") +
               action("push", "          item = second\r\n          listname = Pile\r\n") +
               UseAction("action.test.listreader", id, "          as.ListName = \"pile\"\r\n"));
  TRun run = Run();
  EXPECT_EQ(run.ExitCode, 0) << run.Output;
  EXPECT_TRUE(run.Has("BaseList (registered) ListObject Pile: second first\n")) << run.Output;
}

#ifdef TASKELO_TEST_ASSEMBLY_DIR
// A .NET-backed plug-in action: the setting the project gives its published property reaches the
// .NET object, and what the object sets reaches the property.
TEST_F(QxcmdPackageAuthorsTest, ABackedActionsProjectSettingReachesItsDotNetObject) {
  WritePackage("backed.pkg", "  <AssociatedBPL><![CDATA[" TASKELO_QXCMD_PLUGIN_DIR
                             "/qxcmd_backed_plugin.so]]></AssociatedBPL>\n");
  WriteProject("        action.test.backedgreeter\r\n        begin\r\n          Greeting = \"hey\"\r\n        end\r\n"
               "        action.test.backedgreeter\r\n        begin\r\n        end\r\n");
  TRun run = Run();
  EXPECT_EQ(run.ExitCode, 0) << run.Output;
  std::size_t at = 0;
  for (const char* line : {"backed greeting: hey\n", "native greeting: hey again\n", "backed greeting: hi\n",
                           "native greeting: hi again\n"}) {
    const std::size_t found = run.Output.find(line, at);
    ASSERT_NE(found, std::string::npos) << "missing in order: " << line << "\n" << run.Output;
    at = found;
  }
}
#endif

}  // namespace
