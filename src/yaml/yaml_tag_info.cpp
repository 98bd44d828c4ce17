/*
 * Builds tag descriptions from parts or from raw tag text. Each Create method fills in the
 * original spelling, the resolved tag and the handle, suffix and prefix that its kind has, leaving
 * the others empty. ParseTag trims the text and picks the kind by its leading characters,
 * delegating to a Create method where one fits. The rest compares, validates and orders tags,
 * keeping no state between calls.
 */
#include "yaml/yaml_tag_info.h"

namespace taskelo {

const char16_t* const YAMLStandardTagPrefix = u"tag:yaml.org,2002:";

TYAMLTagInfo::TYAMLTagInfo(TYAMLTagType ATagType, const String& AOriginalText, const String& AResolvedTag,
                           const String& AHandle, const String& ASuffix, const String& APrefix)
    : FTagType(ATagType), FOriginalText(AOriginalText), FResolvedTag(AResolvedTag), FHandle(AHandle),
      FSuffix(ASuffix), FPrefix(APrefix) {}

// Kind and resolved tag decide; spelling and handle do not count. "!!str" and
// "!<tag:yaml.org,2002:str>" resolve to the same text yet differ, because one is standard and the
// other verbatim.
bool TYAMLTagInfo::AreEqual(const IYAMLTagInfoPtr& other) const {
  if (!other) return false;
  return FTagType == other->GetTagType() && SameText(FResolvedTag, other->GetResolvedTag());
}

String TYAMLTagInfo::ToString() const { return FOriginalText.empty() ? FResolvedTag : FOriginalText; }

// Takes the bare name: "str" gives the text "!!str" and the resolved tag "tag:yaml.org,2002:str".
IYAMLTagInfoPtr TYAMLTagInfoFactory::CreateStandardTag(const String& tagName) {
  return std::make_shared<TYAMLTagInfo>(ytStandard, u"!!" + tagName, YAMLStandardTagPrefix + tagName, u"!!", tagName,
                                        YAMLStandardTagPrefix);
}

IYAMLTagInfoPtr TYAMLTagInfoFactory::CreateLocalTag(const String& tagName) {
  return std::make_shared<TYAMLTagInfo>(ytLocal, u"!" + tagName, u"!" + tagName, u"!", tagName, u"!");
}

IYAMLTagInfoPtr TYAMLTagInfoFactory::CreateCustomTag(const String& handle, const String& suffix, const String& prefix) {
  return std::make_shared<TYAMLTagInfo>(ytCustom, handle + suffix, prefix + suffix, handle, suffix, prefix);
}

IYAMLTagInfoPtr TYAMLTagInfoFactory::CreateVerbatimTag(const String& uri) {
  return std::make_shared<TYAMLTagInfo>(ytVerbatim, u"!<" + uri + u">", uri, String(), String(), String());
}

IYAMLTagInfoPtr TYAMLTagInfoFactory::CreateUnresolvedTag(const String& originalText) {
  return std::make_shared<TYAMLTagInfo>(ytUnresolved, originalText, String(), String(), String(), String());
}

// The tests run from the most specific form to the least, so their order matters. Each path
// returns an object, so callers get no null even for text that is not a usable tag.
IYAMLTagInfoPtr TYAMLTagInfoFactory::ParseTag(const String& tagText) {
  const String t = Trim(tagText);
  if (t.empty() || t == u"?" || t == u"!") return CreateUnresolvedTag(t);
  // The length test demands at least one character between the brackets: "!<a>" yields "a", while
  // "!<>" falls through and becomes a local tag.
  if (t.size() > 3 && t.starts_with(u"!<") && t.back() == u'>') return CreateVerbatimTag(t.substr(2, t.size() - 3));
  // Has to come before the search for a second "!", which would take "!!str" for a custom tag with
  // the handle "!!".
  if (t.starts_with(u"!!")) return CreateStandardTag(t.substr(2));
  if (t[0] == u'!') {
    const std::size_t second = t.find(u'!', 1);
    if (second == String::npos) return CreateLocalTag(t.substr(1));
    // "!e!foo" splits into handle "!e!" and suffix "foo". No handle table is at hand here, so the
    // prefix stays empty and the resolved tag is the text itself.
    const String handle = t.substr(0, second + 1);
    return std::make_shared<TYAMLTagInfo>(ytCustom, t, t, handle, t.substr(second + 1), String());
  }
  if (t.find(u':') != String::npos)
    return std::make_shared<TYAMLTagInfo>(ytGlobal, t, t, String(), String(), String());
  return CreateUnresolvedTag(t);
}

IYAMLTagInfoPtr TYAMLTagInfoFactory::CreateFromText(const String& tagText, const String& /*resolvedURI*/) {
  return ParseTag(tagText);
}

bool TYAMLTagInfoFactory::IsValidTagHandle(const String& handle) {
  // The length test rejects a lone "!", which would otherwise count as both first and last
  // character. "!!" passes, as the loop then has nothing to check.
  if (handle.size() < 2 || handle.front() != u'!' || handle.back() != u'!') return false;
  for (std::size_t i = 1; i + 1 < handle.size(); ++i) {
    const char16_t c = handle[i];
    const bool ok = (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'_' ||
                    c == u'-';
    if (!ok) return false;
  }
  return true;
}

bool TYAMLTagInfoFactory::IsValidTagSuffix(const String& suffix) {
  if (suffix.empty()) return false;
  for (char16_t c : suffix) {
    const bool ok = c == u'%' || c == u'-' || c == u'.' || c == u'/' || (c >= u'0' && c <= u'9') || c == u':' ||
                    c == u'@' || (c >= u'A' && c <= u'Z') || c == u'_' || (c >= u'a' && c <= u'z') || c == u'~';
    if (!ok) return false;
  }
  return true;
}

bool TYAMLTagInfoFactory::IsValidTagURI(const String& uri) { return !uri.empty() && uri.find(u':') != String::npos; }

// Negative puts tag1 first. Standard tags lead, then global, then custom; local, verbatim and
// unresolved tags share the last rank. Within a rank the resolved tag decides. Both arguments must
// be non-null.
int TYAMLTagInfoFactory::CompareTagsByPriority(const IYAMLTagInfoPtr& tag1, const IYAMLTagInfoPtr& tag2) {
  const bool s1 = tag1->IsStandardTag(), s2 = tag2->IsStandardTag();
  if (s1 != s2) return s1 ? -1 : 1;
  const bool g1 = tag1->IsGlobalTag(), g2 = tag2->IsGlobalTag();
  if (g1 != g2) return g1 ? -1 : 1;
  const bool c1 = tag1->IsCustomTag(), c2 = tag2->IsCustomTag();
  if (c1 != c2) return c1 ? -1 : 1;
  return CompareText(tag1->GetResolvedTag(), tag2->GetResolvedTag());
}

String TYAMLTagInfoFactory::GetStandardTagType(const String& tagName) {
  if (tagName == u"str" || tagName == u"string") return u"string";
  if (tagName == u"int" || tagName == u"integer") return u"integer";
  if (tagName == u"float" || tagName == u"real") return u"float";
  if (tagName == u"bool" || tagName == u"boolean") return u"boolean";
  if (tagName == u"null") return u"null";
  if (tagName == u"seq") return u"sequence";
  if (tagName == u"map") return u"mapping";
  if (tagName == u"set") return u"set";
  if (tagName == u"timestamp") return u"timestamp";
  // An unknown name comes back unchanged, so "binary" stays "binary".
  return tagName;
}

}  // namespace taskelo
