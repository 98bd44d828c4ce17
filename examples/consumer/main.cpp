// The smallest host: reads a YAML document and prints it as JSON, using the core's string
// helpers and the YAML library from an installed copy. Exit 0 when the round trip works.
#include <cstdio>

#include "core/base/strings.h"
#include "yaml/yaml.h"

int main() {
  using namespace taskelo;
  const IYAMLDocumentPtr doc = TYAML::LoadFromString(u"name: consumer\nlayers: [base, platform]\n");
  const std::string json = ToUTF8(TYAML::WriteToJSONString(doc));
  std::printf("%s\n", json.c_str());
  return json.find("consumer") == std::string::npos ? 1 : 0;
}
