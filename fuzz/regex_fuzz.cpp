// Compiles and runs an arbitrary pattern over an arbitrary subject: matching, iteration,
// replacement and splitting must end, stay in bounds and fail only with the regex error.
//
// Input layout: byte 0 selects the options, byte 1 the replacement template, then the pattern
// and the subject as UTF-16LE separated by the first 0x0000 unit (lone surrogates included).
#include <cstddef>
#include <cstdint>

#include "core/base/text/regular_expression.h"

using namespace taskelo;

namespace {
const char16_t* const kTemplates[] = {u"$&", u"[$1]", u"${name}\\g<1>", u"\\U$+\\L$`", u"$'$_$$\\\\", u"\\F${2}x"};
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  RegExOptions options;
  for (int bit = 1; bit <= 6; ++bit)
    if (data[0] & (1u << bit)) options.Include(static_cast<RegExOption>(bit));
  const char16_t* replacement = kTemplates[data[1] % (sizeof kTemplates / sizeof kTemplates[0])];
  String units;
  for (std::size_t i = 2; i + 1 < size; i += 2) units += static_cast<char16_t>(data[i] | (data[i + 1] << 8));
  const std::size_t cut = units.find(u'\0');
  const String pattern = units.substr(0, cut);
  const String subject = cut == String::npos ? String() : units.substr(cut + 1);
  try {
    auto re = RegEx::NewRegularExpression(pattern, options);
    auto m = re->Match(subject);
    for (int i = 0; m->Success() && i < 1000; ++i) {
      auto groups = m->Groups();
      for (int g = 0; g < groups->Count(); ++g) {
        auto group = groups->Item(g);
        if (group->Success() && group->Index() + group->Length() - 1 > static_cast<int>(subject.size())) __builtin_trap();
        (void)group->Value();
      }
      (void)m->Result(replacement);
      m = m->NextMatch();
    }
    (void)re->Matches(subject, 2)->Count();
    (void)re->Replace(subject, replacement);
    (void)re->Split(subject, 5);
    (void)re->Match(subject, 2, 3);
  } catch (const ERegularExpressionError&) {
  }
  return 0;
}
