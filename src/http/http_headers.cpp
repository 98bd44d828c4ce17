/*
 * Splits the header value at semicolons, taking the first piece as the type and the first
 * "filename" piece after it as the file name.
 */
#include "http/http_headers.h"

#include "http/uri_impl.h"

namespace taskelo {

TContentDisposition::TContentDisposition(const String& headerValue) {
  std::vector<String> items = Split(headerValue, {u';'});
  if (items.empty()) return;
  FDisposition = Trim(items[0]);
  for (std::size_t i = 1; i < items.size(); ++i) {
    String item = Trim(items[i]);
    std::size_t eq = item.find(u'=');
    if (eq == String::npos || !SameText(Trim(item.substr(0, eq)), u"filename")) continue;
    String value = Trim(item.substr(eq + 1));
    // The length test keeps a lone quote from counting as a pair.
    if (value.size() >= 2 && value.front() == u'"' && value.back() == u'"') value = value.substr(1, value.size() - 2);
    FFileName = value;
    break;
  }
}

}  // namespace taskelo
