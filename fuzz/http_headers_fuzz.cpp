// Response headers come from any server: the raw header block and a Content-Disposition value
// must parse into something or nothing, never crash.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/base/exceptions.h"
#include "http/http_headers.h"
#include "http/http_response.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace taskelo;
  if (size > 65536) return 0;
  const String text = FromUTF8(std::string_view(reinterpret_cast<const char*>(data), size));
  try {
    TContentDisposition disposition(text);
    (void)disposition.GetFileName();
  } catch (const Exception&) {
  }
  try {
    auto response = std::make_shared<THttpResponse>(200, String(), String(), String());
    response->SetHeaders(text);
    (void)response->GetContentType();
    (void)response->GetContentLength();
    (void)response->GetFileName();
    (void)response->GetIsStringResponse();
  } catch (const Exception&) {
  }
  return 0;
}
