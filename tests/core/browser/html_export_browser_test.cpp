// The HTML export of a run as a person sees it: a run goes through the receiver into the
// archive, is exported and transformed with the stock style sheets, and the page is rendered
// in headless Chromium. The rendered DOM must show the run's actions and statuses and no
// parse or style sheet error.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "../foundation/utils/temp_dir.h"
#include "../logging/run_events.h"
#include "chromium.h"
#include "core/base/io/path.h"
#include "core/logging/log_archive.h"
#include "core/logging/log_receiver.h"
#include "core/logging/log_transformer.h"

namespace taskelo {
namespace {

using utils_test::TempDir;

using browser_test::DumpDom;
using browser_test::FindChromium;

TEST(HtmlExportInBrowser, ARunRendersWithActionsAndStatuses) {
  std::string chromium = FindChromium();
  if (chromium.empty()) GTEST_SKIP() << "Chromium is not installed (scripts/install-deps.sh installs it)";
  TempDir dir;
  auto archive = std::make_shared<TZBLogArchive>();
  ASSERT_TRUE(archive->Open(dir.UFile("Browser Project.log5"), false, {}));
  auto channel = TMessageChannelFactory::CreateChannel();
  auto receiver = std::make_shared<TZBLogReceiver>(channel, nullptr);
  receiver->SetArchive(archive);
  logging_test::TSampleRun run;
  run.Post(channel->GetQueue(), u"Nightly <build> & \"tests\"");
  channel->GetQueue().Send(TCoreBuildExportLogMessage(u"done"));
  for (int i = 0; i < 3 && !receiver->WaitForExportReadyOrStop(u"done", {}); ++i) {
  }
  auto item = archive->GetLatestBuildHistoryItem();
  ASSERT_TRUE(item);

  String xml;
  TZBLogExportOptions options{eoIncludeXMLRoot, eoIncludeActionOutput, eoIncludeActionType,
                              eoIncludeActionStartTime, eoIncludeActionRunTime, eoIncludeHeading,
                              eoIncludeSummary, eoIncludeLineNumbers, eoIncludeSearch};
  ASSERT_TRUE(archive->ExportBuildLog(efXML, item->GetBuildID(), u"", u"/projects/Browser Project.qxp5", xml, options));

  struct Variant {
    TLogExportHTMLStyle style;
    TLogExportHtmlTheme theme;
    const char* name;
  } variants[] = {{TLogExportHTMLStyle::Flat, TLogExportHtmlTheme::Light, "flat-light.html"},
                  {TLogExportHTMLStyle::Flat, TLogExportHtmlTheme::Dark, "flat-dark.html"},
                  {TLogExportHTMLStyle::Tree, TLogExportHtmlTheme::Light, "tree-light.html"},
                  {TLogExportHTMLStyle::Tree, TLogExportHtmlTheme::Dark, "tree-dark.html"}};
  for (const auto& v : variants) {
    SCOPED_TRACE(v.name);
    TZBLogTransformer transformer;
    String page = dir.UFile(v.name);
    ASSERT_TRUE(transformer.Transform(nullptr, page, xml, efHTML, v.style, v.theme, options, nullptr, u""))
        << ToUTF8(transformer.GetLastError());
    std::string dom = DumpDom(chromium, ToUTF8(page), dir.File("profile"));
    ASSERT_FALSE(dom.empty()) << "Chromium rendered nothing";
    EXPECT_NE(dom.find("<title>Run log - Nightly &lt;build&gt; &amp; \"tests\"</title>"), std::string::npos);
    EXPECT_NE(dom.find("Copy &lt;files&gt; &amp; more"), std::string::npos);
    EXPECT_NE(dom.find("Check results"), std::string::npos);
    EXPECT_NE(dom.find(">Completed<"), std::string::npos);
    EXPECT_NE(dom.find(">Failed<"), std::string::npos);  // a failed action, in the console's word
    EXPECT_NE(dom.find("3 tests failed"), std::string::npos);
    EXPECT_NE(dom.find("class=\"errors\""), std::string::npos);  // the failed action is listed on top
    EXPECT_NE(dom.find(v.theme == TLogExportHtmlTheme::Dark ? "theme-Dark" : "theme-Light"), std::string::npos);
    EXPECT_EQ(browser_test::RenderProblem(dom), "");
    // To look at the pages: TASKELO_KEEP_HTML=<folder> keeps a copy there.
    if (const char* keep = std::getenv("TASKELO_KEEP_HTML"))
      (void)!std::system(("cp '" + ToUTF8(page) + "' '" + keep + "/'").c_str());
  }
  DeleteFile(xml);
}

}  // namespace
}  // namespace taskelo
