/*
 * Runs a log's XML through TZBLogTransformer and checks the page written, the sheet chosen, the
 * errors reported and the files left behind, then checks the options object that holds export
 * defaults. The transformer tests share a fixture that gives each test its own folder, a tiny log,
 * and a sheet that prints the parameters it received. Small sheets make exact comparison possible;
 * the stock sheets are checked by fragments and by comparing two ways of making one page. Options
 * reach the sheet choice through a shared object, so the test that sets it must also take it away.
 * The options tests go through a key-based store whose current key decides where reads and writes
 * land.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "../foundation/utils/temp_dir.h"
#include "core/foundation/options/options_store.h"
#include "core/base/io/path.h"
#include "core/logging/log_archive.h"
#include "core/logging/log_options.h"
#include "core/logging/log_transformer.h"

namespace taskelo {
namespace {

using utils_test::ReadAll;
using utils_test::TempDir;
using utils_test::WriteText;

// Stands in for the application's variable expansion: one known variable gets a fixed value, and
// the two listing methods leave their lists as they came.
class TExpander : public TInterfacedObject, public virtual IStringExpand {
 public:
  String ExpandString(const String& value, bool) override {
    String s = value;
    // Each search starts again from the front. A replacement removes two percent signs and adds
    // none, so the loop must end, however many times the variable occurs.
    for (auto p = s.find(u"%X%"); p != String::npos; p = s.find(u"%X%")) s.replace(p, 3, u"expanded");
    return s;
  }
  String ExpandStringWithDefaultValues(const String& value, bool r) override { return ExpandString(value, r); }
  void GetVariablesList(TStringList&, bool, TVariableScopes, bool, TVariableTypes) override {}
  void GetVariablesNameDefaultValuePairs(TStringList&) override {}
};

// Prints its parameters as plain text, so a test can compare the entire output. The defaults tell
// apart a parameter that was passed and one that was not: Theme falls back to none, Extra to
// unset, and ErrorsOnly, which has no default, to an empty string.
const char* cEchoSheet = R"(<?xml version="1.0"?>
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:output method="text"/>
  <xsl:param name="Theme" select="'none'"/>
  <xsl:param name="Extra" select="'unset'"/>
  <xsl:param name="ErrorsOnly"/>
  <xsl:template match="/">theme=<xsl:value-of select="$Theme"/>;extra=<xsl:value-of select="$Extra"/>;errors=<xsl:value-of select="$ErrorsOnly"/></xsl:template>
</xsl:stylesheet>)";

class TransformerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    xml_ = dir_.UFile("run.xml");
    WriteText(xml_, "<zb6log projectname=\"P\" result=\"1\"><actionlist name=\"L\" result=\"1\"/></zb6log>");
    sheet_ = dir_.UFile("echo.xsl");
    WriteText(sheet_, cEchoSheet);
    // Just the path is set. The file must not exist yet, because several tests take its absence as
    // proof that a failed transform left no output.
    out_ = dir_.UFile("out.html");
  }
  TempDir dir_;
  String xml_, sheet_, out_;
  TZBLogTransformer t_;
};

TEST_F(TransformerTest, ParametersThemeAndExpansion) {
  TExpander expander;
  TStringList extra;
  extra.Add(u"Extra=%X% value");
  // An entry with an empty name must neither fail the transform nor show up in its result.
  extra.Add(u"=dropped");
  // With the theme unset, the sheet's own default is printed. The extra value passes through the
  // expander first: "%X% value" arrives as "expanded value".
  ASSERT_TRUE(t_.Transform(&expander, out_, xml_, efHTML, TLogExportHTMLStyle::Custom, TLogExportHtmlTheme::Unset,
                           {eoErrorActionsOnly}, &extra, sheet_));
  EXPECT_EQ(ReadAll(out_), "theme=none;extra=expanded value;errors=1");
  // The same transformer runs again without an expander or extra parameters. Extra is back at
  // unset, so nothing carries over from the first call, and errors=0 instead of an empty value
  // shows that the flag is passed even when the option is off.
  ASSERT_TRUE(t_.Transform(nullptr, out_, xml_, efHTML, TLogExportHTMLStyle::Custom, TLogExportHtmlTheme::Dark, {},
                           nullptr, sheet_));
  EXPECT_EQ(ReadAll(out_), "theme=Dark;extra=unset;errors=0");
}

TEST_F(TransformerTest, ChoosingTheStyleSheet) {
  String S = GetLogStylesheetFolder();
  EXPECT_EQ(TZBLogTransformer::ChooseStylesheet(TLogExportHTMLStyle::Flat, u""), S + u"ConvertLogToHTML.xsl");
  EXPECT_EQ(TZBLogTransformer::ChooseStylesheet(TLogExportHTMLStyle::Tree, u""), S + u"ConvertLogToHTMLTree.xsl");
  // A sheet named by the caller wins over the style.
  EXPECT_EQ(TZBLogTransformer::ChooseStylesheet(TLogExportHTMLStyle::Flat, u"/x.xsl"), u"/x.xsl");
  auto options = std::make_shared<TZBLogOptions>();
  // From here the Custom style is resolved through the shared options. An empty template gives the
  // tree sheet, a stock file name in any letter case gives that file in the stock folder, and
  // another path is used as it stands.
  SetLogOptions(options);
  options->SetDefaultHTMLExportTemplate(u"");
  EXPECT_EQ(TZBLogTransformer::ChooseStylesheet(TLogExportHTMLStyle::Custom, u""), S + u"ConvertLogToHTMLTree.xsl");
  options->SetDefaultHTMLExportTemplate(u"convertlogtohtml.XSL");
  EXPECT_EQ(TZBLogTransformer::ChooseStylesheet(TLogExportHTMLStyle::Custom, u""), S + u"ConvertLogToHTML.xsl");
  options->SetDefaultHTMLExportTemplate(u"/mine.xsl");
  EXPECT_EQ(TZBLogTransformer::ChooseStylesheet(TLogExportHTMLStyle::Custom, u""), u"/mine.xsl");
  // Takes the test's object out again, so that later tests do not choose their sheet by /mine.xsl.
  // The checks above are all EXPECT, which do not return early, so this line is reached even when
  // one fails.
  SetLogOptions(nullptr);
}

TEST_F(TransformerTest, Failures) {
  struct Case {
    TExportFormat format;
    String xml, sheet, message;
  } cases[] = {
      {efXML, xml_, sheet_, u"XML is no longer transformed!"},
      {efText, xml_, sheet_, u"Text is no longer transformed!"},
      {efHTML, dir_.UFile("none.xml"), sheet_, u"XML file not found: " + dir_.UFile("none.xml")},
      {efHTML, xml_, dir_.UFile("none.xsl"), u"Stylesheet not found: " + dir_.UFile("none.xsl")},
  };
  // The first two rows name files that exist, so the format alone causes their failure; the last
  // two use a valid format and each lack one file. The exact message therefore shows which check
  // stopped the transform.
  for (const auto& c : cases) {
    try {
      t_.Transform(nullptr, out_, c.xml, c.format, TLogExportHTMLStyle::Custom, TLogExportHtmlTheme::Unset, {},
                   nullptr, c.sheet);
      ADD_FAILURE() << ToUTF8(c.message);
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), c.message);
    }
    EXPECT_FALSE(FileExists(out_));  // nothing created before the failure
  }
  // Read by the stock sheet's parts too: a fault of the text, and a DTD, are refused.
  for (const char* text : {"<zb6log><unclosed></zb6log>",
                           "<!DOCTYPE zb6log [<!ENTITY x \"y\">]><zb6log><actionlist name=\"&x;\"/></zb6log>"}) {
    // Replaces the fixture's valid log, which the cases above needed. The first text is not well
    // formed; the second is, but declares an entity in a DOCTYPE. Both must fail on loading,
    // before an output file appears.
    WriteText(xml_, text);
    try {
      t_.Transform(nullptr, out_, xml_, efHTML, TLogExportHTMLStyle::Flat, TLogExportHtmlTheme::Unset, {}, nullptr,
                   u"");
      ADD_FAILURE() << text;
    } catch (const ExportIOException& e) {
      // Only the start of the message is compared, since what follows depends on the fault found.
      EXPECT_TRUE(e.Message().starts_with(u"Failed to load XML file  : ")) << ToUTF8(e.Message());
    }
    EXPECT_FALSE(FileExists(out_));
  }
}

TEST_F(TransformerTest, AStyleSheetCannotWriteFiles) {
  String evil = dir_.UFile("evil.xsl");
  String target = dir_.UFile("written.txt");
  // Listing exsl in extension-element-prefixes makes exsl:document an instruction to write a
  // second file, not an element to copy into the output.
  WriteText(evil, "<?xml version=\"1.0\"?><xsl:stylesheet version=\"1.0\" "
                  "xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\" xmlns:exsl=\"http://exslt.org/common\" "
                  "extension-element-prefixes=\"exsl\"><xsl:template match=\"/\"><exsl:document href=\"" +
                      ToUTF8(target) + "\" method=\"text\">x</exsl:document></xsl:template></xsl:stylesheet>");
  // This failure is a false result with text in GetLastError, unlike the missing or unreadable
  // inputs above, which throw. Neither the second file nor the main output may remain.
  EXPECT_FALSE(t_.Transform(nullptr, out_, xml_, efHTML, TLogExportHTMLStyle::Custom, TLogExportHtmlTheme::Unset, {},
                            nullptr, evil));
  EXPECT_FALSE(FileExists(target));
  EXPECT_FALSE(FileExists(out_));
  EXPECT_FALSE(t_.GetLastError().empty());
}

TEST_F(TransformerTest, StockSheetsRenderBothStylesAndThemes) {
  // The log carries characters that need escaping on the page: an ampersand in an attribute, and
  // angle brackets inside CDATA, where the parser delivers them as plain text. The line break in
  // the message matters too, so the check below looks for its second line by itself.
  WriteText(xml_, "<zb6log projectname=\"Nightly &amp; co\" result=\"0\" starttime=\"20240305100000\">"
                  "<actionlist name=\"Main\" result=\"0\"><action name=\"Check\" status=\"6\" statusText=\"Error\">"
                  "<message status=\"3\" statusText=\"Error\"><![CDATA[line one\nline <two>]]></message>"
                  "<messagegroup title=\"g\" status=\"2\" statusText=\"Warning\"><message status=\"2\" "
                  "statusText=\"Warning\"><![CDATA[w]]></message></messagegroup></action></actionlist></zb6log>");
  for (auto style : {TLogExportHTMLStyle::Flat, TLogExportHTMLStyle::Tree})
    for (auto theme : {TLogExportHtmlTheme::Light, TLogExportHtmlTheme::Dark}) {
      // All four runs write to the same path. The theme changes on each run, so the theme check
      // below would also notice a page left from the run before.
      ASSERT_TRUE(t_.Transform(nullptr, out_, xml_, efHTML, style, theme,
                               {eoIncludeActionOutput, eoIncludeHeading, eoIncludeSummary, eoIncludeLineNumbers,
                                eoIncludeSearch},
                               nullptr, u""))
          << ToUTF8(t_.GetLastError());
      std::string html = ReadAll(out_);
      EXPECT_NE(html.find(theme == TLogExportHtmlTheme::Dark ? "theme-Dark" : "theme-Light"), std::string::npos);
      EXPECT_NE(html.find("Nightly &amp; co"), std::string::npos);
      EXPECT_NE(html.find("line &lt;two&gt;"), std::string::npos);
      EXPECT_NE(html.find("st-Error"), std::string::npos);
      EXPECT_NE(html.find("<details"), std::string::npos);
    }
}

// The stock sheets make a numbered log's page in parts; the rows and lists that cross the parts'
// seams still see what their descendants hold (an Error below opens an action's output, a
// failure below keeps a list among the errors only), and the page is the whole log's page.
TEST_F(TransformerTest, APageInPartsIsTheWholeLogsPage) {
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<zb6log projectname=\"P\" result=\"0\" stopped=\"1\">"
                    "<message status=\"3\" statusText=\"Error\"><![CDATA[run fault]]></message>"
                    "<actionlist name=\"Main\" result=\"0\"><action num=\"1\" name=\"Outer\" actionname=\"Try\" "
                    "status=\"5\" statusText=\"Completed\"><message status=\"1\" statusText=\"Information\">"
                    "<![CDATA[outer says]]></message>\n  ";
  // Outer already has number 1, so the loop gives its 1300 steps the numbers 2 to 1301. Deep,
  // Handler and Halt follow with the literal numbers 1302 to 1304. A different step count means
  // changing those numbers, and the anchors and the total checked below, as well.
  int num = 1;
  for (int i = 0; i < 1300; ++i)
    xml += "<action num=\"" + std::to_string(++num) + "\" name=\"Step &amp; " + std::to_string(i) +
           "\" status=\"5\" statusText=\"Completed\" starttime=\"20240305100000\"><message status=\"1\" "
           "statusText=\"Information\"><![CDATA[x\ny]]>\n  </message></action>\n";
  // Deep fails below the Try whose Catch completed: it is caught.
  xml += "<actionlist name=\"Inner\" result=\"0\"><action num=\"1302\" name=\"Deep\" status=\"6\" "
         "statusText=\"Error\"><messagegroup title=\"g\" status=\"3\" statusText=\"Error\"><message status=\"3\" "
         "statusText=\"Error\"><![CDATA[deep fault]]></message></messagegroup></action></actionlist></action>"
         "<action num=\"1303\" name=\"Handler\" actionname=\"Catch\" status=\"5\" statusText=\"Completed\"/>"
         "<action num=\"1304\" name=\"Halt\" status=\"6\" statusText=\"Error\" stopped=\"1\"/></actionlist></zb6log>";
  WriteText(xml_, xml);
  const TZBLogExportOptions all{eoIncludeActionOutput, eoIncludeActionType, eoIncludeActionStartTime,
                                eoIncludeSummary, eoIncludeHeading, eoIncludeLineNumbers, eoIncludeSearch};
  for (auto style : {TLogExportHTMLStyle::Flat, TLogExportHTMLStyle::Tree}) {
    // The stock sheet without its offer of parts: the whole log goes through it.
    std::string sheet = ReadAll(TZBLogTransformer::ChooseStylesheet(style, u""));
    // Must hold before the erase below, which would throw if the marker were not found.
    ASSERT_NE(sheet.find("<pg:parts/>"), std::string::npos);
    const String whole = dir_.UFile("whole.xsl");
    // 11 is the length of the marker <pg:parts/>. The rest of the sheet stays the same, so any
    // difference between the pages comes from working in parts.
    WriteText(whole, sheet.erase(sheet.find("<pg:parts/>"), 11));
    const bool flat = style == TLogExportHTMLStyle::Flat;
    for (const TZBLogExportOptions& options : {all, all + TZBLogExportOptions{eoErrorActionsOnly}}) {
      ASSERT_TRUE(t_.Transform(nullptr, out_, xml_, efHTML, style, TLogExportHtmlTheme::Light, options, nullptr, u""))
          << ToUTF8(t_.GetLastError());
      // Copied now because the next transform writes to the same file.
      const std::string parts = ReadAll(out_);
      ASSERT_TRUE(t_.Transform(nullptr, out_, xml_, efHTML, TLogExportHTMLStyle::Custom, TLogExportHtmlTheme::Light,
                               options, nullptr, whole))
          << ToUTF8(t_.GetLastError());
      // Compared with == inside EXPECT_TRUE so that a mismatch prints the style flag and not two
      // pages of more than a thousand actions.
      EXPECT_TRUE(parts == ReadAll(out_)) << flat;
      EXPECT_NE(parts.find("<a href=\"#a-1302\">Deep</a>"), std::string::npos);
      EXPECT_NE(parts.find(flat ? "<tr id=\"a-1302\"" : "<li id=\"a-1302\""), std::string::npos);
      EXPECT_NE(parts.find("1304 in total"), std::string::npos);
      if (flat) {
        // Among the errors only, Main must still be named, as failures lie within it. With
        // everything shown, Outer's output must be open although its own status is Completed and
        // its own message is mere information: the cause is Deep's error, 1300 actions further
        // down.
        EXPECT_NE(parts.find(options.Contains(eoErrorActionsOnly)
                                 ? "<span class=\"list-name\">Main</span>"
                                 : "<details open=\"open\"><summary>Output</summary><div class=\"messages\"><div "
                                   "class=\"msg tag-Information\"><span class=\"line\">outer says"),
                  std::string::npos);
      }
    }
  }
}

// --- log options ---

TEST(LogOptionsTest, DefaultsAndModifiedFlag) {
  TZBLogOptions o;
  EXPECT_EQ(o.GetLogHistoryCount(), 25);
  EXPECT_EQ(o.GetDefExportFormat(), efHTML);
  EXPECT_EQ(o.GetDefLogExportHtmlTheme(), TLogExportHtmlTheme::Dark);
  EXPECT_FALSE(o.GetIncludeActionType());
  EXPECT_FALSE(o.GetModified());
  // Switches live logging on for the run without counting as a change to be saved.
  o.SetLiveLoggingForThisRun(true);
  EXPECT_TRUE(o.GetLiveLogging());
  EXPECT_FALSE(o.GetModified());
  // Search is on by default, so setting it to true changes nothing; only the real change to false
  // below marks the options as modified.
  o.SetIncludeSearch(true);  // unchanged
  EXPECT_FALSE(o.GetModified());
  o.SetIncludeSearch(false);
  EXPECT_TRUE(o.GetModified());
}

TEST(LogOptionsTest, SaveAndLoad) {
  auto store = std::make_shared<TZBOptionsStore>(ktUser);
  store->SetKey(u"IDEDesignTime", true);
  store->SetKey(u"Taskelo\\Logging", true);
  {
    TZBLogOptions o;
    o.SetIncludeSearch(false);
    // The tab separates entries: this text becomes a=1 and b=2, and is stored again in the same
    // joined form.
    o.AssignOtherXMLOptions(u"a=1\tb=2");
    o.SaveOptions(store);
    EXPECT_FALSE(o.GetModified());
  }
  TZBLogOptions back;
  back.LoadOptions(store);
  EXPECT_FALSE(back.GetIncludeSearch());
  ASSERT_EQ(back.GetOtherXMLOptions().Count(), 2);
  EXPECT_EQ(back.GetOtherXMLOptions()[1], u"b=2");
  EXPECT_EQ(store->ReadString(u"IncludeOtherXMLOptions", u""), u"a=1\tb=2");

  // Style from the template when no style key is stored; theme from the editor when unset.
  store->SetKey(u"Taskelo\\Logging", true);
  store->WriteString(u"DefaultHTMLExportTemplate", u"convertlogtohtml.xsl");
  TZBLogOptions a;
  a.LoadOptions(store);
  EXPECT_EQ(a.GetDefLogExportHtmlStyle(), TLogExportHTMLStyle::Flat);
  EXPECT_EQ(a.GetDefLogExportHtmlTheme(), TLogExportHtmlTheme::Light);  // no design-time section
  EXPECT_TRUE(a.GetIncludeActionType());                               // absent key loads as on
  // This name is no stock sheet, so the style derived from it is Custom, where
  // convertlogtohtml.xsl gave Flat.
  store->WriteString(u"DefaultHTMLExportTemplate", u"mine.xsl");
  store->SetKey(u"IDEDesignTime", false);
  // Theme goes under the design-time key, and the logging key is selected again before loading.
  // The value 0 there yields Dark, where the load above, with no such value written, yielded
  // Light.
  store->WriteInteger(u"Theme", 0);
  store->SetKey(u"Taskelo\\Logging", false);
  TZBLogOptions b;
  b.LoadOptions(store);
  EXPECT_EQ(b.GetDefLogExportHtmlStyle(), TLogExportHTMLStyle::Custom);
  EXPECT_EQ(b.GetDefLogExportHtmlTheme(), TLogExportHtmlTheme::Dark);
}

// Registers first and then asks for the shared object, so the result does not depend on what an
// earlier test left there. The count of 25 matches that of a freshly built object.
TEST(LogOptionsTest, RegisteredWithTheOptionsService) {
  RegisterLogOptions();
  auto options = LogOptions();
  ASSERT_TRUE(options);
  EXPECT_EQ(options->GetLogHistoryCount(), 25);
}

}  // namespace
}  // namespace taskelo
