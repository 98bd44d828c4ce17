// Feeds arbitrary text to the URI parser and to every derived form of a URI it accepts. The
// parser may refuse the text with an exception of the library's own; anything else (a crash, a
// read past the text, another exception type) is a finding.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/base/exceptions.h"
#include "http/uri.h"
#include "http/uri_impl.h"

using namespace taskelo;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  String text = FromUTF8(std::string_view(reinterpret_cast<const char*>(data), size));
  IUriPtr uri;
  String error;
  if (!TUriFactory::TryParseWithError(text, (size & 1) != 0, uri, error)) return 0;
  (void)uri->GetAbsoluteUri();
  (void)uri->GetLocalPath();
  (void)uri->GetBaseUriString();
  (void)uri->GetPathAndQuery();
  (void)uri->GetIsUnc();
  // Re-parsing the forms a URI writes must never crash either.
  IUriPtr again;
  TUriFactory::TryParse(uri->GetAbsoluteUri(), false, again);
  try {
    uri->SetPathAndQuery(uri->GetPath());
  } catch (const Exception&) {
  }
  (void)SplitQueryString(text);
  return 0;
}
