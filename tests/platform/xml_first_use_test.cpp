// libxml2 and libxslt are opened at the first use of the XML layer: several threads making that
// first use at once all find the libraries ready (each test runs in a process of its own).
#include <gtest/gtest.h>

#include <latch>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/xml/xml_dom.h"

namespace taskelo {
namespace {

TEST(XMLFirstUse, SeveralThreadsAtOnceFindTheLibrariesReady) {
  constexpr int cThreads = 8;
  std::latch start(cThreads);
  std::vector<std::string> results(cThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < cThreads; ++i)
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      try {
        // Half begin with a style sheet, half with a document: both paths open the libraries.
        std::optional<TXSLTemplate> xsl;
        if (i % 2) xsl.emplace();
        auto input = TXMLDocument::Create();
        auto sheet = TXMLDocument::Create();
        if (!xsl) xsl.emplace();
        if (!input->LoadXML(u"<r><v>" + IntToStr(i) + u"</v></r>")) return;
        if (!sheet->LoadXML(u"<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">"
                            u"<xsl:output method=\"text\"/><xsl:template match=\"/\">"
                            u"<xsl:value-of select=\"r/v\"/></xsl:template></xsl:stylesheet>"))
          return;
        xsl->SetStylesheet(*sheet);
        results[static_cast<std::size_t>(i)] =
            ToUTF8(input->DocumentElement().SelectSingleNode(u"v").Text()) + "=" + xsl->Transform(*input);
      } catch (const Exception& e) {
        results[static_cast<std::size_t>(i)] = ToUTF8(e.Message());
      }
    });
  for (auto& t : threads) t.join();
  for (int i = 0; i < cThreads; ++i)
    EXPECT_EQ(results[static_cast<std::size_t>(i)], std::to_string(i) + "=" + std::to_string(i));
}

}  // namespace
}  // namespace taskelo
