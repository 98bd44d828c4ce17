// libxml2 is loaded only by a run that touches XML, and libxslt only by one that runs a style
// sheet: qxcmd and libtaskelo do not need them to start, so a text project without XML never
// maps them nor what libxml2 needs (ICU, liblzma); where one cannot be opened the XML work fails
// with the reason and nothing crashes. The loader's own trace (LD_DEBUG=files) names every
// library the process maps, needed or opened later.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "../../core/foundation/utils/temp_dir.h"
#include "core/base/secrets/mini_reg.h"
#include "support/child_run.h"

namespace qxcmd_xml_loading_test {

using taskelo::test_support::RunQxcmd;

std::string TextProject(const std::string& action) {
  return "project\r\nbegin\r\n  name = T\r\n  targets\r\n  begin\r\n    target\r\n    begin\r\n"
         "      name = Default\r\n      trootaction\r\n      begin\r\n" +
         action +
         "      end\r\n    end\r\n  end\r\n  variables\r\n  begin\r\n    name = Project\r\n    variable\r\n"
         "    begin\r\n      name = MSG\r\n    end\r\n  end\r\nend\r\n";
}

const std::string kSetVariable =
    "        action.variable.set\r\n        begin\r\n          newvalue = \"The project ran\"\r\n"
    "          variablename = MSG\r\n        end\r\n";

const std::string kXmlProject =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<taskelo><project><name>T</name><targets><target>"
    "<name>Default</name><trootaction><action.variable.set><newvalue>The project ran</newvalue>"
    "<variablename>MSG</variablename></action.variable.set></trootaction></target></targets>"
    "<variables><name>Project</name><variable><name>MSG</name></variable></variables></project></taskelo>\n";

struct TLoadingCase {
  const char* Name;
  const char* File;
  const char* Env;      // for the child, besides the loader's trace
  int ExitCode;
  std::string Printed;  // what the run printed
  bool Xml;             // libxml2 (and ICU, liblzma) was opened
  bool Xslt;            // libxslt was opened
};

TEST(QxcmdXmlLoading, OnlyARunThatTouchesXmlLoadsTheXmlLibraries) {
  // A machine without .NET: its discovery would read its XML configuration at every start.
  ASSERT_TRUE(
      taskelo::RegSetString(taskelo::HKEY_LOCAL_MACHINE, u"Software\\Microsoft\\.NETFramework\\InstallRoot", u""));
  taskelo::utils_test::TempDir temp;
  std::ofstream(temp.File("p.qxp5"), std::ios::binary) << TextProject(kSetVariable);
  std::ofstream(temp.File("p.qxx5"), std::ios::binary) << kXmlProject;
  std::ofstream(temp.File("e.qxp5"), std::ios::binary)
      << TextProject("        action.log.export\r\n        begin\r\n          outputfile = \"" + temp.File("e.html") +
                     "\"\r\n          exportformat = efHTML\r\n        end\r\n");
  const TLoadingCase cases[] = {
      {"text", "p.qxp5", "", 0, "Set Variable MSG to [ The project ran ]", false, false},
      {"xml_project", "p.qxx5", "", 0, "Set Variable MSG to [ The project ran ]", true, false},
      {"html_export", "e.qxp5", "", 0, "Success: Success", true, true},
      // The loader pointed at files that do not exist: the XML work fails, nothing crashes.
      {"libxml2_missing", "p.qxx5", "TASKELO_XML_LIBRARY=libtaskelo-no-xml.so", 9,
       "Error: " + temp.File("p.qxx5") +
           ": XML support is not available: libtaskelo-no-xml.so: cannot open shared object file",
       false, false},
      {"libxslt_missing", "e.qxp5", "TASKELO_XSLT_LIBRARY=libtaskelo-no-xslt.so", 1, "Error: Failed", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const auto run = RunQxcmd(temp.path(), c.File, std::string("LD_DEBUG=files ") + c.Env);
    EXPECT_EQ(run.ExitCode, c.ExitCode) << run.Output;
    EXPECT_TRUE(run.Has(c.Printed)) << run.Output;
    for (const char* file : {"file=libxml2", "file=libicuuc", "file=liblzma"})
      EXPECT_EQ(run.Has(file), c.Xml) << file << "\n" << run.Output;
    EXPECT_EQ(run.Has("file=libxslt"), c.Xslt) << run.Output;
    EXPECT_FALSE(run.Has("file=libexslt")) << run.Output;
    for (const char* file : {"file=libxml2", "file=libxslt"}) {
      const std::size_t at = run.Output.find(file);
      if (at == std::string::npos) continue;
      // Opened by the library when XML was first needed, not needed by it at start-up.
      const std::string line = run.Output.substr(at, run.Output.find('\n', at) - at);
      EXPECT_NE(line.find("dynamically loaded by"), std::string::npos) << line;
    }
  }
}

}  // namespace qxcmd_xml_loading_test
