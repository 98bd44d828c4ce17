// Feeds arbitrary bytes to the XML parser, then walks, queries and writes what it accepted.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/foundation/xml/xml_utils.h"
#include "platform/xml/xml_dom.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace taskelo;
  auto doc = TXMLDocument::Create();
  if (!doc->LoadFromBytes(std::string_view(reinterpret_cast<const char*>(data), size))) {
    (void)doc->ParseError().Reason;
    return 0;
  }
  try {
    TXMLNode root = doc->DocumentElement();
    if (root) {
      int level = 0;
      PrettyFormatXML(root, 2, level);
      (void)root.SelectNodes(u"//*[@*]");
      (void)GetNamespacesFromDocumentRootNode(*doc, u"d");
    }
    auto back = TXMLDocument::Create();
    back->LoadFromBytes(doc->SaveToBytes());
    (void)UnEscapeForXML(EscapeForXML(doc->Xml(), true, false));
  } catch (const Exception&) {
    // Refusals (an unwritable character, an unsupported declared encoding) are answers too.
  }
  return 0;
}
