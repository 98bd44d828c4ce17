// Feeds arbitrary bytes to the YAML reader (YAML mode, or JSON mode when the first byte is odd),
// then writes and queries what it accepted. Errors are answers; crashes and hangs are faults.
#include <cstddef>
#include <cstdint>

#include "core/base/io/streams.h"
#include "yaml/yaml.h"

namespace {

// Counts visits through the tree, stopping at the limit: aliases share values, so a small
// input can stand for a very large tree, which the writers would then expand.
int CountNodes(const taskelo::IYAMLValuePtr& v, int limit) {
  int n = 1;
  if (auto s = std::dynamic_pointer_cast<taskelo::IYAMLSequence>(v)) {
    for (int i = 0; i < s->GetCount() && n < limit; ++i) n += CountNodes(s->GetItem(i), limit - n);
  } else if (auto m = std::dynamic_pointer_cast<taskelo::IYAMLMapping>(v)) {
    for (int i = 0; i < m->GetCount() && n < limit; ++i) n += CountNodes(m->GetValue(m->GetKey(i)), limit - n);
  }
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace taskelo;
  IYAMLParserOptionsPtr options = TYAML::CreateParserOptions();
  options->SetJSONMode(size > 0 && (data[0] & 1) != 0);
  TBytesStream stream(TBytes(data, data + size));
  try {
    TYAMLDocumentArray docs = TYAML::LoadAllFromStream(stream, options);
    for (const IYAMLDocumentPtr& doc : docs) {
      if (CountNodes(doc->GetRoot(), 5000) >= 5000) continue;
      const String yaml = TYAML::WriteToString(doc);
      (void)TYAML::WriteToJSONString(doc);
      (void)TYAML::LoadFromString(yaml);
      (void)doc->Query(u"$..name");
      (void)doc->Query(u"$[?(@.a > 1 || @.b)]");
    }
  } catch (const Exception&) {
  }
  // One JSON document alone takes the direct reader; JSON has no aliases, so its tree is as
  // large as its text, and is written both before and after its values become nodes.
  if (options->GetJSONMode()) {
    stream.SetPosition(0);
    try {
      const IYAMLDocumentPtr doc = TYAML::LoadFromStream(stream, options);
      (void)TYAML::WriteToJSONString(doc);
      (void)CountNodes(doc->GetRoot(), 1 << 30);
      (void)TYAML::WriteToString(doc);
    } catch (const Exception&) {
    }
  }
  return 0;
}
