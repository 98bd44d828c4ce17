/*
 * Supplies the output texts, service lookups, completion rules and script constants that go with
 * the file-set interfaces. RegisterFileSetTypes binds interfaces to classes in the service
 * registry, and DesignService resolves from that same registry, so registration must come first.
 * Script start-up then publishes the constant table, which is built on first use and shared
 * afterwards.
 */
#include "core/project/fileset_interfaces.h"

#include "core/foundation/metadata/class_info.h"
#include "core/foundation/services/ioc.h"
#include "core/project/fileset_list.h"
#include "core/project/fileset_objects.h"
#include "core/project/project_hooks.h"

namespace taskelo {

String FileSetQuoteText(TFileSetQuoteType quote) {
  switch (quote) {
    case TFileSetQuoteType::qtDouble: return u"\"";
    case TFileSetQuoteType::qtSingle: return u"'";
    // qtNone and any unlisted value give empty text, which leaves names unquoted.
    default: return String();
  }
}

String FileSetSeparatorText(TFileSetSepType separator) {
  switch (separator) {
    case spCRLF: return u"\r\n";
    case spCR: return u"\r";
    case spLF: return u"\n";
    case spComma: return u",";
    case spSpace: return u" ";
    case spTab: return u"\t";
    case spColon: return u":";
    case spSemiColon: return u";";
    // spOther and spNone both end here, so an empty result cannot tell them apart.
    default: return String();
  }
}

std::shared_ptr<IZBFileSetDesignServices> TCoreFileSets::DesignService() {
  return TCoreIoC::Resolve<IZBFileSetDesignServices>();
}

IZBFileSetFilterRegistryPtr TCoreFileSets::FilterRegistry() { return TCoreIoC::Resolve<IZBFileSetFilterRegistry>(); }

// Compares metadata addresses, so a class derived from TZBFileSetObject does not count.
bool TFileSetCodeCompletion::IsFileSetClass(const TMetaClass& cls) { return &cls == &TZBFileSetObject::MetaClass(); }

bool TFileSetCodeCompletion::ShowInCodeCompletion(const String& propertyName) {
  for (const char16_t* hidden : {u"BaseDirectory", u"PatternList", u"ExcludePatternList", u"FilterList"})
    if (SameText(propertyName, hidden)) return false;
  return true;
}

const std::vector<std::pair<String, int>>& FileSetScriptConstants() {
  static const std::vector<std::pair<String, int>> constants = [] {
    std::vector<std::pair<String, int>> out;
    // Numbering restarts at 0 for each group, so names must keep their enumeration's order:
    // spComma is fourth and gets 3. Inserting an enumerator without its name here would shift the
    // later values apart.
    auto group = [&out](std::initializer_list<const char16_t*> names) {
      int i = 0;
      for (const char16_t* n : names) out.emplace_back(n, i++);
    };
    group({u"spCRLF", u"spCR", u"spLF", u"spComma", u"spSpace", u"spTab", u"spColon", u"spSemiColon", u"spOther",
           u"spNone"});
    group({u"fsNone", u"fsNameNatural", u"fsNameASCII", u"fsSize", u"fsDate"});
    group({u"fsqtDouble", u"fsqtSingle", u"fsqtNone"});
    group({u"swBefore", u"swAfter", u"swEqual"});
    group({u"daCreated", u"daModified", u"daAccessed"});
    group({u"scLess", u"scMore", u"scEqual"});
    group({u"fsuBytes", u"fsuKBs", u"fsuMBs", u"fsuGBs"});
    return out;
  }();
  return constants;
}

void RegisterFileSetTypes() {
  TSerializationRegistry::RegisterClasses<TZBFileSetObject>();
  // The checks keep a binding made earlier and let this function run again without replacing it.
  if (!TCoreIoC::IsRegistered<IZBFileSet>()) TCoreIoCRegister::RegisterType<IZBFileSet, TZBFileSetObject>(false);
  if (!TCoreIoC::IsRegistered<IZBFileSetList>()) TCoreIoCRegister::RegisterType<IZBFileSetList, TZBFileSetList>(false);
  if (!TCoreIoC::IsRegistered<IZBFileSetDesignServices>()) TCoreIoCRegister::RegisterType<IZBFileSetDesignServices, TZBFileSetDesignServices>(true);
}

void RegisterFileSetScriptFunctions() {
  IZBScriptRegistrarPtr registrar = ScriptRegistrar();
  // Without a script registrar there is nothing to publish to, so start-up continues without an
  // error.
  if (!registrar) return;
  registrar->ExposeMethod(TZBFileSetObject::MetaClass().ClassName(), u"GetFile", u"File");
  for (const auto& [name, value] : FileSetScriptConstants()) registrar->RegisterIntegerConstant(name, value);
}

}  // namespace taskelo
