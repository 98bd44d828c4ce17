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
  const auto& table = KeywordTable();
  const auto it = table.find(LowerCase(text));
  if (it == table.end()) return TDSLTokenKind::tkText;
  if (it->second == TDSLTokenKind::tkProject && !allowProject) return TDSLTokenKind::tkText;
  return it->second;
}

}  // namespace taskelo
