#include "core/serialization/dsl/dsl_types.h"

#include <unordered_map>

namespace taskelo {

namespace {

const std::unordered_map<String, TDSLTokenKind>& KeywordTable() {
  // Built once on first use; read-only afterwards, so any thread may consult it.
  static const std::unordered_map<String, TDSLTokenKind> table = {
      {u"project", TDSLTokenKind::tkProject},
      {u"begin", TDSLTokenKind::tkBegin},
      {u"beginscript", TDSLTokenKind::tkBeginScript},
      {u"end", TDSLTokenKind::tkEnd},
      {u"endscript", TDSLTokenKind::tkEndScript},
  };
  return table;
}

}  // namespace

TDSLTokenKind GetKeyword(StringView text, bool allowProject) {
  // No keyword is longer than "beginscript": skip the lower-casing of long runs.
  if (text.size() < 3 || text.size() > 11) return TDSLTokenKind::tkText;
  // Plain ASCII (nearly every run) is folded on the stack; anything else takes the general
  // lower-casing.
  char16_t folded[11];
  bool ascii = true;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t ch = text[i];
    if (ch >= 0x80) {
      ascii = false;
      break;
    }
    folded[i] = ch >= u'A' && ch <= u'Z' ? static_cast<char16_t>(ch + (u'a' - u'A')) : ch;
  }
  if (ascii) {
    const StringView word(folded, text.size());
    TDSLTokenKind kind = TDSLTokenKind::tkText;
    if (word == u"begin") kind = TDSLTokenKind::tkBegin;
    else if (word == u"end") kind = TDSLTokenKind::tkEnd;
    else if (word == u"beginscript") kind = TDSLTokenKind::tkBeginScript;
    else if (word == u"endscript") kind = TDSLTokenKind::tkEndScript;
    else if (word == u"project") kind = allowProject ? TDSLTokenKind::tkProject : TDSLTokenKind::tkText;
    return kind;
  }
  const auto& table = KeywordTable();
  const auto it = table.find(LowerCase(text));
  if (it == table.end()) return TDSLTokenKind::tkText;
  if (it->second == TDSLTokenKind::tkProject && !allowProject) return TDSLTokenKind::tkText;
  return it->second;
}

}  // namespace taskelo
