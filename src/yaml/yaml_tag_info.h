// Tags: turns tag text into an immutable description (standard, global, local, custom,
// verbatim or unresolved) and builds, validates and orders such descriptions.
#pragma once

#include "core/base/weak_reference.h"
#include "yaml/yaml.h"

namespace taskelo {

// The global prefix that the secondary handle "!!" stands for.
extern const char16_t* const YAMLStandardTagPrefix;

// Holds one tag as six constant fields set by the constructor, so a description can be shared
// between nodes without one holder changing it for another. The constructor checks nothing;
// consistent parts are up to the factory.
class TYAMLTagInfo : public TInterfacedObject, public virtual IYAMLTagInfo {
 public:
  TYAMLTagInfo(TYAMLTagType ATagType, const String& AOriginalText, const String& AResolvedTag, const String& AHandle,
               const String& ASuffix, const String& APrefix);
  TYAMLTagType GetTagType() const override { return FTagType; }
  String GetOriginalText() const override { return FOriginalText; }
  String GetResolvedTag() const override { return FResolvedTag; }
  String GetHandle() const override { return FHandle; }
  String GetSuffix() const override { return FSuffix; }
  String GetPrefix() const override { return FPrefix; }
  bool IsStandardTag() const override { return FTagType == ytStandard; }
  bool IsGlobalTag() const override { return FTagType == ytGlobal; }
  bool IsLocalTag() const override { return FTagType == ytLocal; }
  bool IsCustomTag() const override { return FTagType == ytCustom; }
  bool IsVerbatimTag() const override { return FTagType == ytVerbatim; }
  bool IsUnresolved() const override { return FTagType == ytUnresolved; }
  bool AreEqual(const IYAMLTagInfoPtr& other) const override;
  String ToString() const override;

 private:
  const TYAMLTagType FTagType;
  // Preferred by ToString. The Create methods that take separate parts rebuild it from them, for
  // example "!" plus the name for a local tag.
  const String FOriginalText;
  // Empty for an unresolved tag, whose text survives in FOriginalText alone.
  const String FResolvedTag;
  // "!!" for standard, "!" for local and a form like "!e!" for custom tags; empty for the other
  // kinds.
  const String FHandle;
  const String FSuffix;
  // Filled for standard and local tags and by CreateCustomTag; a custom tag that comes from
  // ParseTag has none.
  const String FPrefix;
};

// A set of static functions with no instances. ParseTag is the entry point for text as written,
// while the Create methods expect parts without their marks and add those themselves.
class TYAMLTagInfoFactory {
 public:
  TYAMLTagInfoFactory() = delete;
  static IYAMLTagInfoPtr CreateStandardTag(const String& tagName);
  static IYAMLTagInfoPtr CreateLocalTag(const String& tagName);
  static IYAMLTagInfoPtr CreateCustomTag(const String& handle, const String& suffix, const String& prefix);
  static IYAMLTagInfoPtr CreateVerbatimTag(const String& uri);
  static IYAMLTagInfoPtr CreateUnresolvedTag(const String& originalText);
  static IYAMLTagInfoPtr ParseTag(const String& tagText);
  // Parses tagText; the resolved URI is not consulted (nothing in the library needs it).
  static IYAMLTagInfoPtr CreateFromText(const String& tagText, const String& resolvedURI);
  static bool IsValidTagHandle(const String& handle);
  static bool IsValidTagSuffix(const String& suffix);
  static bool IsValidTagURI(const String& uri);
  static int CompareTagsByPriority(const IYAMLTagInfoPtr& tag1, const IYAMLTagInfoPtr& tag2);
  static String GetStandardTagType(const String& tagName);
};

}  // namespace taskelo
