// The examples the documentation gives, as the tests run them: the fenced block that follows
// "<!-- example:NAME -->" in a page of docs/.
#pragma once

#include <fstream>
#include <sstream>
#include <string>

namespace taskelo::test_support {

// The example's text (its last line ended); empty when the page has no such example.
inline std::string DocExample(const std::string& page, const std::string& name) {
  std::ifstream in(std::string(TASKELO_SOURCE_DIR) + "/docs/" + page, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  const std::string doc = text.str();
  const std::size_t marker = doc.find("<!-- example:" + name + " -->");
  if (marker == std::string::npos) return {};
  const std::size_t open = doc.find("```", marker);
  const std::size_t body = doc.find('\n', open) + 1;
  const std::size_t close = doc.find("\n```", body);
  return doc.substr(body, close - body + 1);
}

}  // namespace taskelo::test_support
