/*
 * Turns a build context XML file into a tree of objects and answers late-bound script access to
 * it. A load starts at the root, which checks the major version, creates a new subtree for each
 * section present and lets every node fill itself from its own element. Script access resolves a
 * name with GetIDsOfNames, then Invoke passes the id to the GetMember of the class. A class's name
 * table and its switch are tied only by position, so they must change together. Bad dates, unnamed
 * variables and malformed comments raise exceptions that nothing here catches. The process shares
 * one root, whose mutex covers the pointer only.
 */
#include "core/ci/meridox_context_impl.h"

#include <mutex>

#include "core/base/exceptions.h"
#include "core/base/format.h"
#include "core/base/io/path.h"
#include "core/project/project_hooks.h"
#include "platform/xml/xml_dom.h"

namespace taskelo {

namespace {

// Only the first child of that name is read. A missing child and an empty one both give an empty
// string, so the loaders below cannot tell them apart. The text is not trimmed here.
String ChildText(const TXMLNode& element, StringView name) {
  TXMLNode child = element.FirstChildElement(name);
  return child ? child.Text() : String();
}

// Surrounding blanks are ignored, and text that is empty or not an integer gives def. With def -1,
// " 42 " gives 42 and "4x" gives -1.
int ToInt(const String& text, int def) {
  int v = 0;
  return TryStrToInt(Trim(text), v) ? v : def;
}

// The two words are compared without regard to case; any other text is true only if it is a
// non-zero integer. So "True", "1" and "-1" give true, while "0", "yes" and an empty text give
// false.
bool ToBool(const String& text) {
  String t = Trim(text);
  if (SameText(t, u"true")) return true;
  if (SameText(t, u"false")) return false;
  std::int64_t n = 0;
  return TryStrToInt64(t, n) && n != 0;
}

// "yyyy-mm-dd" with an optional " hh:nn:ss"; no time zone. Raises EConvertError naming the
// text and the element.
TDateTime ToDate(const String& raw, StringView element) {
  String text = Trim(raw);
  // Declared to return a TDateTime although it always throws, so that each check can end in
  // "return fail()".
  auto fail = [&]() -> TDateTime {
    throw EConvertError(Format(u"'%s' is not a valid date and time (element \"%s\")", {MessageValue(text), String(element)}));
  };
  // Reads exactly n decimal digits, refusing signs and blanks. The length is tested first, so a
  // short text is never read past its end. For "2024-03-05", digits(5, 2, mo) sets mo to 3.
  auto digits = [&](std::size_t at, std::size_t n, int& out) {
    if (at + n > text.size()) return false;
    out = 0;
    for (std::size_t i = at; i < at + n; ++i) {
      if (text[i] < u'0' || text[i] > u'9') return false;
      out = out * 10 + (text[i] - u'0');
    }
    return true;
  };
  int y, mo, d, h = 0, mi = 0, s = 0;
  // The order of the tests matters: the size is known to be at least 10 before text[4] and text[7]
  // are looked at. An empty text, as from a missing element, fails at the first test, so a date
  // read through here is mandatory.
  if (!digits(0, 4, y) || text.size() < 10 || text[4] != u'-' || !digits(5, 2, mo) || text[7] != u'-' ||
      !digits(8, 2, d))
    return fail();
  if (text.size() > 10) {
    // The text has either 10 characters, which leaves the time at midnight, or exactly 19, as in
    // "2024-03-05 14:07:09". Lengths between, a "T" as separator and fractions of a second are
    // refused.
    if (text.size() != 19 || text[10] != u' ' || !digits(11, 2, h) || text[13] != u':' || !digits(14, 2, mi) ||
        text[16] != u':' || !digits(17, 2, s))
      return fail();
  }
  TDateTime out;
  // The tests so far cover only the shape. A text such as "2024-02-30" gets this far, and
  // TryEncodeDateTime decides whether the numbers form a real date.
  if (!TryEncodeDateTime(y, mo, d, h, mi, s, 0, out)) return fail();
  return out;
}

// The comment of a change set: the CDATA section (or text) that is the first child of the
// element.
String CommentOf(const TXMLNode& element) {
  // An absent element and one without content both give an empty comment, which lets the change
  // set try its second element name. Only content that begins with another kind of node raises.
  if (!element) return String();
  TXMLNode first = element.FirstChild();
  if (!first) return String();
  if (first.NodeType() == ntCData || first.NodeType() == ntText) return element.Text();
  throw EInvalidCast(u"Invalid class typecast: the comment of a change set is neither character data nor text");
}

}  // namespace

// --- base ----------------------------------------------------------------------------------

int TFMeridoxContextBase::GetIDsOfNames(const String& name) {
  // The table must hold lower-case names, because only the script's name is lowered. The position
  // found gives the id: for the root, "agentproperties" is at index 2 and becomes 203.
  String lower = LowerCase(name);
  std::vector<const char16_t*> names = MemberNames();
  for (std::size_t i = 0; i < names.size(); ++i)
    if (lower == names[i]) return 201 + static_cast<int>(i);
  return DISPID_UNKNOWN;
}

TDispMemberKind TFMeridoxContextBase::GetMemberKind(int dispID) {
  // The valid range follows from the length of the table, so a class with three names accepts 201
  // to 203 and needs no count of its own.
  return dispID >= 201 && dispID < 201 + static_cast<int>(MemberNames().size()) ? TDispMemberKind::Property
                                                                                  : TDispMemberKind::Unknown;
}

void TFMeridoxContextBase::Invoke(int dispID, TDispatchFlags flags, std::vector<Variant>& args, Variant& result) {
  // Writes are refused before the id is looked at, so even an unknown id reports the read-only
  // error. The other flags are not examined: a read and a call of the same id give the same
  // result.
  if (flags & DISPATCH_PROPERTYPUT) throw EVariantError(u"The build context is read-only");
  if (!GetMember(dispID, args, result))
    throw EVariantError(Format(u"Member not found (dispatch id %d)", {dispID}));
}

// --- leaves --------------------------------------------------------------------------------

bool TZBMeridoxContextProject::LoadFromElement(const TXMLNode& element) {
  // An empty node leaves the object as it was. Otherwise each field is overwritten, so a child
  // element absent from the XML clears its field instead of keeping the old value. The other leaf
  // loaders follow this pattern.
  if (!element) return false;
  FID = ChildText(element, u"id");
  FName = ChildText(element, u"name");
  FSlug = ChildText(element, u"slug");
  return true;
}
// The order here fixes the ids that the switch below answers: "id" is 201, "name" 202, "slug" 203.
// A new member goes at the end of the table with the next case; inserting one earlier would shift
// the others.
std::vector<const char16_t*> TZBMeridoxContextProject::MemberNames() const { return {u"id", u"name", u"slug"}; }
bool TZBMeridoxContextProject::GetMember(int id, std::vector<Variant>&, Variant& r) {
  switch (id) {
    case 201: r = FID; return true;
    case 202: r = FName; return true;
    case 203: r = FSlug; return true;
    // Returning false makes Invoke raise "Member not found" with the id.
    default: return false;
  }
}

void TZBMeridoxContextVersionDotNet::Init(int major, int minor, int build, int revision) {
  FMajor = major, FMinor = minor, FBuild = build, FRevision = revision;
}
std::vector<const char16_t*> TZBMeridoxContextVersionDotNet::MemberNames() const {
  return {u"major", u"minor", u"build", u"revision"};
}
bool TZBMeridoxContextVersionDotNet::GetMember(int id, std::vector<Variant>&, Variant& r) {
  switch (id) {
    case 201: r = FMajor; return true;
    case 202: r = FMinor; return true;
    case 203: r = FBuild; return true;
    case 204: r = FRevision; return true;
    default: return false;
  }
}

// Takes the same four numbers as the dotnet form, but here the third is the release and the fourth
// the build.
void TZBMeridoxContextVersionWindows::Init(int major, int minor, int release, int build) {
  FMajor = major, FMinor = minor, FRelease = release, FBuild = build;
}
std::vector<const char16_t*> TZBMeridoxContextVersionWindows::MemberNames() const {
  return {u"major", u"minor", u"release", u"build"};
}
bool TZBMeridoxContextVersionWindows::GetMember(int id, std::vector<Variant>&, Variant& r) {
  switch (id) {
    case 201: r = FMajor; return true;
    case 202: r = FMinor; return true;
    case 203: r = FRelease; return true;
    case 204: r = FBuild; return true;
    default: return false;
  }
}

// Both views exist from construction on, so the getters have an object to give even if no version
// text is ever set.
TZBMeridoxContextVersion::TZBMeridoxContextVersion(int minorVer)
    : TFMeridoxContextBase(minorVer),
      FDotNet(std::make_shared<TZBMeridoxContextVersionDotNet>(minorVer)),
      FWindows(std::make_shared<TZBMeridoxContextVersionWindows>(minorVer)) {}

void TZBMeridoxContextVersion::SetVersionString(const String& text) {
  std::vector<String> parts;
  std::size_t start = 0;
  // Splits at every dot and keeps empty parts: "1..3" yields "1", "" and "3". The last part, which
  // has no dot after it, ends the loop.
  for (;;) {
    std::size_t dot = text.find(u'.', start);
    parts.push_back(text.substr(start, dot == String::npos ? String::npos : dot - start));
    if (dot == String::npos) break;
    start = dot + 1;
  }
  int n[4] = {0, 0, 0, 0};
  // With five or more parts the array stays all zeros instead of taking the first four, which also
  // keeps the index within n. "1.2" gives 1, 2, 0, 0 and "1.x.3" gives 1, 0, 3, 0.
  if (!text.empty() && parts.size() <= 4)
    for (std::size_t i = 0; i < parts.size(); ++i) n[i] = ToInt(parts[i], 0);
  // Both views are refilled in place, so a reference handed out earlier shows the new numbers too.
  FDotNet->Init(n[0], n[1], n[2], n[3]);
  FWindows->Init(n[0], n[1], n[2], n[3]);
}
std::vector<const char16_t*> TZBMeridoxContextVersion::MemberNames() const { return {u"dotnet", u"windows"}; }
bool TZBMeridoxContextVersion::GetMember(int id, std::vector<Variant>&, Variant& r) {
  switch (id) {
    case 201: r = IInterfacePtr(FDotNet); return true;
    case 202: r = IInterfacePtr(FWindows); return true;
    default: return false;
  }
}

bool TZBMeridoxContextFile::LoadFromElement(const TXMLNode& e) {
  if (!e) return false;
  FChangeSetID = ChildText(e, u"changeset-id");
  FFilename = ChildText(e, u"name");
  FRelativePath = ChildText(e, u"relative-path");
  FRelativePathToFile = ChildText(e, u"relative-path-to-file");
  FRepositoryPath = ChildText(e, u"repository-path");
  FAction = ChildText(e, u"action");
  FActionName = ChildText(e, u"action-name");
  FVersion = ChildText(e, u"version");
  // Read last and mandatory: a missing or malformed date raises EConvertError, which passes
  // through the lists above this file and ends the whole load.
  FDate = ToDate(ChildText(e, u"date"), u"date");
  return true;
}
std::vector<const char16_t*> TZBMeridoxContextFile::MemberNames() const {
  return {u"changesetid", u"filename", u"relativepath", u"relativepathtofile", u"repositorypath",
          u"action",      u"actionname", u"version",    u"date"};
}
bool TZBMeridoxContextFile::GetMember(int id, std::vector<Variant>&, Variant& r) {
  switch (id) {
    case 201: r = FChangeSetID; return true;
    case 202: r = FFilename; return true;
    case 203: r = FRelativePath; return true;
    case 204: r = FRelativePathToFile; return true;
    case 205: r = FRepositoryPath; return true;
    case 206: r = FAction; return true;
    case 207: r = FActionName; return true;
    case 208: r = FVersion; return true;
    // FromDate makes the variant a date; assigning FDate directly would not say that the value is
    // one.
    case 209: r = Variant::FromDate(FDate); return true;
    default: return false;
  }
}

bool TZBMeridoxContextIssue::LoadFromElement(const TXMLNode& e) {
  if (!e) return false;
  FURL = ChildText(e, u"url");
  FName = ChildText(e, u"name");
  FUserName = ChildText(e, u"user-name");
  FUserFullname = ChildText(e, u"user-fullname");
  FParams = ChildText(e, u"params");
  return true;
}
// The names drop the hyphens of the XML, so the element "user-fullname" is "userfullname" to a
// script.
std::vector<const char16_t*> TZBMeridoxContextIssue::MemberNames() const {
  return {u"url", u"name", u"username", u"userfullname", u"params"};
}
bool TZBMeridoxContextIssue::GetMember(int id, std::vector<Variant>&, Variant& r) {
  switch (id) {
    case 201: r = FURL; return true;
    case 202: r = FName; return true;
    case 203: r = FUserName; return true;
    case 204: r = FUserFullname; return true;
    case 205: r = FParams; return true;
    default: return false;
  }
}

bool TZBMeridoxContextBranch::LoadFromElement(const TXMLNode& e) {
  if (!e) return false;
  FBranchName = ChildText(e, u"name");
  FDisplayName = ChildText(e, u"display-name");
  return true;
}
// The element is called "name" in the XML, but scripts ask for "branchname".
std::vector<const char16_t*> TZBMeridoxContextBranch::MemberNames() const { return {u"branchname", u"displayname"}; }
bool TZBMeridoxContextBranch::GetMember(int id, std::vector<Variant>&, Variant& r) {
  switch (id) {
    case 201: r = FBranchName; return true;
    case 202: r = FDisplayName; return true;
    default: return false;
  }
}

bool TZBMeridoxContextRepository::LoadFromElement(const TXMLNode& e) {
  if (!e) return false;
  FRepoName = ChildText(e, u"name");
  return true;
}
std::vector<const char16_t*> TZBMeridoxContextRepository::MemberNames() const { return {u"name"}; }
bool TZBMeridoxContextRepository::GetMember(int id, std::vector<Variant>&, Variant& r) {
  if (id != 201) return false;
  r = FRepoName;
  return true;
}

bool TZBMeridoxContextUser::LoadFromElement(const TXMLNode& e) {
  if (!e) return false;
  FName = ChildText(e, u"name");
  FFullName = ChildText(e, u"fullname");
  // The full name is read on its own, not composed of the two parts. The element "last-name"
  // becomes the member "surname".
  FFirstName = ChildText(e, u"first-name");
  FSurname = ChildText(e, u"last-name");
  return true;
}
std::vector<const char16_t*> TZBMeridoxContextUser::MemberNames() const {
  return {u"name", u"firstname", u"surname", u"fullname"};
}
bool TZBMeridoxContextUser::GetMember(int id, std::vector<Variant>&, Variant& r) {
  switch (id) {
    case 201: r = FName; return true;
    case 202: r = FFirstName; return true;
    case 203: r = FSurname; return true;
    case 204: r = FFullName; return true;
    default: return false;
  }
}

bool TZBMeridoxContextBuildRepo::LoadFromElement(const TXMLNode& e) {
  if (!e) return false;
  FName = ChildText(e, u"name");
  FBranchDisplayName = ChildText(e, u"branch-display-name");
  FBranch = ChildText(e, u"branch");
  FType = ChildText(e, u"type");
  FURL = ChildText(e, u"url");
  return true;
}
// Scripts use "reponame" and "repotype" for what the XML calls "name" and "type".
std::vector<const char16_t*> TZBMeridoxContextBuildRepo::MemberNames() const {
  return {u"reponame", u"branchdisplayname", u"branch", u"repotype", u"url"};
}
bool TZBMeridoxContextBuildRepo::GetMember(int id, std::vector<Variant>&, Variant& r) {
  switch (id) {
    case 201: r = FName; return true;
    case 202: r = FBranchDisplayName; return true;
    case 203: r = FBranch; return true;
    case 204: r = FType; return true;
    case 205: r = FURL; return true;
    default: return false;
  }
}

bool TZBMeridoxContextAgentProperty::LoadFromElement(const TXMLNode& e) {
  if (!e) return false;
  FPropertyName = ChildText(e, u"name");
  FNamespace = ChildText(e, u"namespace");
  FIsUserSupplied = ToBool(ChildText(e, u"is-user-supplied"));
  FValue = e.Text();  // the element's whole text content, as the DOM joins it
  return true;
}
std::vector<const char16_t*> TZBMeridoxContextAgentProperty::MemberNames() const {
  return {u"propertyname", u"namespace", u"value", u"isusersupplied"};
}
bool TZBMeridoxContextAgentProperty::GetMember(int id, std::vector<Variant>&, Variant& r) {
  switch (id) {
    case 201: r = FPropertyName; return true;
    case 202: r = FNamespace; return true;
    case 203: r = FValue; return true;
    case 204: r = FIsUserSupplied; return true;
    default: return false;
  }
}

bool TZBMeridoxContextVariable::LoadFromElement(const TXMLNode& e) {
  if (!e) return false;
  // A variable has its name in an attribute, not in a child element, and cannot be used without
  // one. The exception leaves before FValue is touched.
  if (!e.TryGetAttribute(u"name", FName)) throw EArgumentOutOfRangeException(u"name attribute missing from variable");
  String v = e.Text();
  // The value carries placeholders for a semicolon, a line break and a double quote, restored here
  // once, so getters and scripts see the plain text: "a@@SEMICOLON@@b" becomes "a;b". The name is
  // not converted.
  v = ReplaceAll(v, u"@@SEMICOLON@@", u";");
  v = ReplaceAll(v, u"!!@ZB@CRLF@!!", u"\r\n");
  v = ReplaceAll(v, u"@@DQ@@", u"\"");
  FValue = v;
  return true;
}
std::vector<const char16_t*> TZBMeridoxContextVariable::MemberNames() const { return {u"name", u"value"}; }
bool TZBMeridoxContextVariable::GetMember(int id, std::vector<Variant>&, Variant& r) {
  switch (id) {
    case 201: r = FName; return true;
    case 202: r = FValue; return true;
    default: return false;
  }
}

// --- collections ---------------------------------------------------------------------------

int TFMeridoxContextCollection::GetIDsOfNames(const String& name) {
  String lower = LowerCase(name);
  // "count" and numbers are tried before item names, so an agent property called "count" or "3" is
  // reached by its position, not by its name.
  if (lower == u"count") return 201;
  int n = 0;
  // The position is not compared with the count here: in a list of two items "7" still gets id
  // 507, and GetMember refuses it.
  if (TryStrToInt(name, n)) return cMeridoxItemBase + n;
  int pos = PositionOfName(lower);
  return pos < 0 ? DISPID_UNKNOWN : cMeridoxItemBase + pos;
}

TDispMemberKind TFMeridoxContextCollection::GetMemberKind(int dispID) {
  // Any id from 500 up counts as a property, whether or not an item stands there; smaller ids go
  // to the base, which knows the table with "count".
  return dispID >= cMeridoxItemBase ? TDispMemberKind::Property : TFMeridoxContextBase::GetMemberKind(dispID);
}

bool TFMeridoxContextCollection::GetMember(int id, std::vector<Variant>&, Variant& r) {
  if (id == 201) {
    r = ItemCount();
    return true;
  }
  // This test guards ItemAt, which indexes without a check of its own. With three items the ids
  // 500 to 502 pass and 503 is refused.
  if (id >= cMeridoxItemBase && id - cMeridoxItemBase < ItemCount()) {
    r = ItemAt(id - cMeridoxItemBase);
    return true;
  }
  return false;
}

template <typename I, typename Item>
std::shared_ptr<I> TMeridoxList<I, Item>::Checked(int index) const {
  // The negative case must be tested before the cast, which would turn it into a huge unsigned
  // index.
  if (index < 0 || index >= static_cast<int>(FItems.size()))
    throw EListError(Format(u"List index out of bounds (%d)", {index}));
  return FItems[static_cast<std::size_t>(index)];
}

template <typename I, typename Item>
void TMeridoxList<I, Item>::LoadItems(const TXMLNode& element, StringView itemName) {
  for (const TXMLNode& child : element.ChildElements(itemName)) {
    auto item = std::make_shared<Item>(FMinorVersion);
    item->LoadFromElement(child);
    // Appended only after loading succeeded. If an item raises, it is left out, while the items
    // before it stay in the list.
    FItems.push_back(item);
  }
}

bool TZBMeridoxContextFiles::LoadFromElement(const TXMLNode& e) {
  if (!e) return false;
  LoadItems(e, u"file");
  return true;
}

bool TZBMeridoxContextIssues::LoadFromElement(const TXMLNode& e) {
  if (!e) return false;
  LoadItems(e, u"issue");
  return true;
}

bool TZBMeridoxContextChangeSets::LoadFromElement(const TXMLNode& e) {
  if (!e) return false;
  // A repeated load replaces the change sets, whereas the other lists append to what they hold.
  FItems.clear();
  LoadItems(e, u"changeset");
  return true;
}

bool TZBMeridoxContextBuildRepos::LoadFromElement(const TXMLNode& e) {
  if (!e) return false;
  LoadItems(e, u"build-repository");
  return true;
}

bool TZBMeridoxContextAgentProperties::LoadFromElement(const TXMLNode& e) {
  if (!e) return false;
  // Remembers where the new items begin, so that a repeated load indexes only what it added. Going
  // upwards makes the later of two equal names win.
  std::size_t first = FItems.size();
  LoadItems(e, u"agent-property");
  for (std::size_t i = first; i < FItems.size(); ++i)
    FAgentPropertiesIndex[LowerCase(FItems[i]->GetPropertyName())] = static_cast<int>(i);
  return true;
}

int TZBMeridoxContextAgentProperties::PositionOfName(const String& name) {
  // Keys were lowered when stored, so the name must be lowered here too; the lookup then ignores
  // case for every caller.
  auto it = FAgentPropertiesIndex.find(LowerCase(name));
  return it == FAgentPropertiesIndex.end() ? -1 : it->second;
}

std::shared_ptr<IMeridoxContextVariable> TZBMeridoxContextVariables::GetVariable(int index) {
  // Unlike the checked access of the other lists, a bad index gives null instead of an exception.
  if (index < 0 || index >= ItemCount()) return nullptr;
  return FItems[static_cast<std::size_t>(index)];
}

std::shared_ptr<IMeridoxContextVariable> TZBMeridoxContextVariables::GetVariableByName(const String& name) {
  auto it = FVariablesIndex.find(LowerCase(name));
  return it == FVariablesIndex.end() ? nullptr : GetVariable(it->second);
}

bool TZBMeridoxContextVariables::LoadFromElement(const TXMLNode& e) {
  if (!e) return false;
  // One by one, so that the variables read before a faulty one stay.
  for (const TXMLNode& child : e.ChildElements(u"variable")) {
    auto item = std::make_shared<TZBMeridoxContextVariable>(FMinorVersion);
    item->LoadFromElement(child);
    FItems.push_back(item);
    // The index is updated together with the list for each variable, so the two agree even if the
    // next variable raises.
    FVariablesIndex[LowerCase(item->GetName())] = static_cast<int>(FItems.size() - 1);
  }
  return true;
}

int TZBMeridoxContextVariables::GetIDsOfNames(const String& name) {
  // Tested before the shared lookup, which would not find the name. PositionOfName is not
  // overridden for variables, so a script reaches one by position or through this method.
  if (LowerCase(name) == u"getvariablebyname") return 202;
  return TFMeridoxContextCollection::GetIDsOfNames(name);
}

TDispMemberKind TZBMeridoxContextVariables::GetMemberKind(int dispID) {
  // The table behind the base check holds only "count", so 202 would be reported as unknown
  // without this case.
  return dispID == 202 ? TDispMemberKind::Method : TFMeridoxContextCollection::GetMemberKind(dispID);
}

bool TZBMeridoxContextVariables::GetMember(int id, std::vector<Variant>& args, Variant& r) {
  if (id == 202) {
    if (args.empty()) throw EVariantError(u"getvariablebyname: a name argument is required");
    // A name that is not found gives a null interface, not an error, so a script has to test the
    // result. Arguments after the first are ignored.
    r = IInterfacePtr(GetVariableByName(args[0].AsString()));
    return true;
  }
  return TFMeridoxContextCollection::GetMember(id, args, r);
}

// --- change set, build, root ---------------------------------------------------------------

TZBMeridoxContextChangeSet::TZBMeridoxContextChangeSet(int minorVer)
    : TFMeridoxContextBase(minorVer),
      FBranch(std::make_shared<TZBMeridoxContextBranch>(minorVer)),
      FRepo(std::make_shared<TZBMeridoxContextRepository>(minorVer)),
      FFiles(std::make_shared<TZBMeridoxContextFiles>(minorVer)),
      FIssues(std::make_shared<TZBMeridoxContextIssues>(minorVer)),
      FUser(std::make_shared<TZBMeridoxContextUser>(minorVer)) {}

bool TZBMeridoxContextChangeSet::LoadFromElement(const TXMLNode& e) {
  if (!e) return false;
  FRepoChangeSetID = ChildText(e, u"repo-changeset-id");
  FComment = CommentOf(e.FirstChildElement(u"comment"));
  // The second lookup uses the spelling "commment", with three m's, and happens only when the
  // first gave nothing. A filled "comment" therefore takes precedence.
  if (FComment.empty()) FComment = CommentOf(e.FirstChildElement(u"commment"));
  FTriggeredBuild = ToBool(ChildText(e, u"triggered-build"));
  // "created" is mandatory, as a missing text is no valid date. It is read before the nested
  // parts, so on failure none of those has been loaded.
  FCreated = ToDate(ChildText(e, u"created"), u"created");
  // Each nested part is optional. If its element is absent, the object made by the constructor
  // stays, so the getters still return one.
  if (TXMLNode c = e.FirstChildElement(u"files")) FFiles->LoadFromElement(c);
  if (TXMLNode c = e.FirstChildElement(u"issues")) FIssues->LoadFromElement(c);
  if (TXMLNode c = e.FirstChildElement(u"branch")) FBranch->LoadFromElement(c);
  if (TXMLNode c = e.FirstChildElement(u"repository")) FRepo->LoadFromElement(c);
  if (TXMLNode c = e.FirstChildElement(u"changeset-user")) FUser->LoadFromElement(c);
  return true;
}
std::vector<const char16_t*> TZBMeridoxContextChangeSet::MemberNames() const {
  return {u"repochangesetid", u"comment", u"created", u"repository", u"branch", u"files", u"issues", u"triggeredbuild"};
}
bool TZBMeridoxContextChangeSet::GetMember(int id, std::vector<Variant>&, Variant& r) {
  switch (id) {
    case 201: r = FRepoChangeSetID; return true;
    case 202: r = FComment; return true;
    case 203: r = Variant::FromDate(FCreated); return true;
    case 204: r = IInterfacePtr(FRepo); return true;
    case 205: r = IInterfacePtr(FBranch); return true;
    case 206: r = IInterfacePtr(FFiles); return true;
    case 207: r = IInterfacePtr(FIssues); return true;
    case 208: r = FTriggeredBuild; return true;
    default: return false;
  }
}

TZBMeridoxContextBuild::TZBMeridoxContextBuild(int minorVer)
    : TFMeridoxContextBase(minorVer),
      FChangeSets(std::make_shared<TZBMeridoxContextChangeSets>(minorVer)),
      FProject(std::make_shared<TZBMeridoxContextProject>(minorVer)),
      FConfig(std::make_shared<TZBMeridoxContextProject>(minorVer)),
      FVersion(std::make_shared<TZBMeridoxContextVersion>(minorVer)) {}

bool TZBMeridoxContextBuild::LoadFromElement(const TXMLNode& e) {
  if (!e) return false;
  // The id and the build number fall back to -1, which sets a missing value apart from a real 0;
  // the two durations fall back to 0.
  FID = ToInt(ChildText(e, u"id"), -1);
  FBuildNumber = ToInt(ChildText(e, u"build-number"), -1);
  FVersionString = ChildText(e, u"version");
  // The text is kept as read, and the version object gets its numeric form. The script member
  // "version" gives the object.
  FVersion->SetVersionString(FVersionString);
  FElasped = ToInt(ChildText(e, u"elapsed"), 0);
  FHasNewChanges = ToBool(ChildText(e, u"has-new-changes"));
  FPriority = ChildText(e, u"priority");
  FStartedAt = ToDate(ChildText(e, u"started-at"), u"started-at");
  FTimeOnQueue = ToInt(ChildText(e, u"time-on-queue"), 0);
  FStartedBy = ChildText(e, u"started-by");
  FWorkspacePath = ChildText(e, u"workspace-path");
  if (TXMLNode c = e.FirstChildElement(u"project")) FProject->LoadFromElement(c);
  // A configuration is read by the same class as a project, since both consist of id, name and
  // slug.
  if (TXMLNode c = e.FirstChildElement(u"configuration")) FConfig->LoadFromElement(c);
  if (TXMLNode c = e.FirstChildElement(u"changesets")) FChangeSets->LoadFromElement(c);
  return true;
}
std::vector<const char16_t*> TZBMeridoxContextBuild::MemberNames() const {
  // Lookup is by exact spelling after lower-casing, so these strings are what scripts have to
  // write, for instance "elasped". Changing one breaks the scripts that use it.
  return {u"id",          u"buildnumber", u"elasped",      u"hasnewchnages", u"priority", u"startedat",
          u"timeonqueue", u"startedby",   u"worlspacepath", u"changesets",   u"project",  u"version"};
}
bool TZBMeridoxContextBuild::GetMember(int id, std::vector<Variant>&, Variant& r) {
  switch (id) {
    case 201: r = FID; return true;
    case 202: r = FBuildNumber; return true;
    case 203: r = FElasped; return true;
    case 204: r = FHasNewChanges; return true;
    case 205: r = FPriority; return true;
    case 206: r = Variant::FromDate(FStartedAt); return true;
    case 207: r = FTimeOnQueue; return true;
    case 208: r = FStartedBy; return true;
    case 209: r = FWorkspacePath; return true;
    case 210: r = IInterfacePtr(FChangeSets); return true;
    case 211: r = IInterfacePtr(FProject); return true;
    case 212: r = IInterfacePtr(FVersion); return true;
    default: return false;
  }
}

// The root starts with empty parts at minor version 0, so scripts can walk the tree before
// anything was loaded.
TZBMeridoxContext::TZBMeridoxContext()
    : TFMeridoxContextBase(0),
      FBuild(std::make_shared<TZBMeridoxContextBuild>(0)),
      FRepos(std::make_shared<TZBMeridoxContextBuildRepos>(0)),
      FAgentProperties(std::make_shared<TZBMeridoxContextAgentProperties>(0)),
      FVariables(std::make_shared<TZBMeridoxContextVariables>(0)) {}

bool TZBMeridoxContext::LoadFromFile(const String& fileName) {
  // A missing file returns before anything is touched, so the tree and the error text of an
  // earlier load remain.
  if (!FileExists(fileName)) return false;
  auto doc = TXMLDocument::Create();
  FErrors.clear();
  if (!doc->Load(fileName)) {
    // Why is kept for the caller, which names the file.
    FErrors = doc->ParseError().Describe();
    return false;
  }
  // Set before the elements are read, because LoadFromElement clears it again on a version
  // mismatch. In the reverse order a refused file would still count as running under Meridox.
  FFilename = fileName;
  TXMLNode root = doc->DocumentElement();
  // A root element with another name is passed on as an empty node, which LoadFromElement ignores.
  // Its result is not used: the caller learns of a version mismatch from GetErrors.
  LoadFromElement(root && root.NodeName() == u"context" ? root : TXMLNode());
  return true;
}

bool TZBMeridoxContext::LoadFromElement(const TXMLNode& e) {
  if (!e) return false;
  String major;
  if (!e.TryGetAttribute(u"context-major-version", major)) {
    FFilename.clear();
    FErrors = u"Unknown contextVersion - possibly a meridox/stavor version mismatch";
    return false;
  }
  // Compared as text, so only exactly "2" is accepted; "2.0" is refused like "3". The tree loaded
  // before stays in place.
  if (major != u"2") {
    FFilename.clear();
    FErrors = u"Expected Meridox Context version [2] but file is version [" + major + u"].";
    return false;
  }
  int minor = 0;
  String minorText;
  if (e.TryGetAttribute(u"context-minor-version", minorText) && !minorText.empty()) {
    // A missing or empty attribute leaves 0. Otherwise the text must equal one of "0" to "10": "7"
    // gives 7, while "11" and "07" give -1.
    minor = -1;
    for (int i = 0; i <= 10; ++i)
      if (minorText == IntToStr(i)) minor = i;
  }
  FMinorRead = minor;
  if (!e.HasChildNodes()) return true;
  if (TXMLNode c = e.FirstChildElement(u"build")) {
    auto build = std::make_shared<TZBMeridoxContextBuild>(minor);
    // The new object is put in place before it is filled, so whatever was read before an exception
    // can still be seen. Whoever holds the previous build keeps it unchanged, and a section absent
    // from the file leaves the earlier object.
    FBuild = build;
    build->LoadFromElement(c);
  }
  if (TXMLNode c = e.FirstChildElement(u"build-repositories")) {
    auto repos = std::make_shared<TZBMeridoxContextBuildRepos>(minor);
    FRepos = repos;
    repos->LoadFromElement(c);
  }
  if (TXMLNode c = e.FirstChildElement(u"agent-properties")) {
    auto props = std::make_shared<TZBMeridoxContextAgentProperties>(minor);
    FAgentProperties = props;
    props->LoadFromElement(c);
  }
  if (TXMLNode c = e.FirstChildElement(u"variables")) {
    auto vars = std::make_shared<TZBMeridoxContextVariables>(minor);
    FVariables = vars;
    vars->LoadFromElement(c);
    String autoLoad;
    // Read only after the variables loaded without an exception. If the attribute is absent, the
    // setting keeps its previous value.
    if (c.TryGetAttribute(u"autoLoadVariables", autoLoad)) FAutoLoadVariables = ToBool(autoLoad);
  }
  return true;
}

std::vector<const char16_t*> TZBMeridoxContext::MemberNames() const {
  return {u"build", u"repos", u"agentproperties", u"isrunningundermeridox"};
}
bool TZBMeridoxContext::GetMember(int id, std::vector<Variant>&, Variant& r) {
  switch (id) {
    case 201: r = IInterfacePtr(FBuild); return true;
    case 202: r = IInterfacePtr(FRepos); return true;
    case 203: r = IInterfacePtr(FAgentProperties); return true;
    case 204: r = GetIsRunningUnderMeridox(); return true;
    default: return false;
  }
}

// --- process-wide root ---------------------------------------------------------------------

namespace {
// Guards only the pointer below. Loading the tree and reading it are not serialised by this lock.
std::mutex g_context_lock;
IMeridoxContextPtr g_context;  // guarded by g_context_lock
}  // namespace

IMeridoxContextPtr MeridoxContext() {
  std::lock_guard lock(g_context_lock);
  // The first caller creates the root under the lock, so simultaneous first calls get the same
  // object.
  if (!g_context) g_context = std::make_shared<TZBMeridoxContext>();
  return g_context;
}

void RegisterMeridoxContext() {
  IMeridoxContextPtr context = MeridoxContext();
  // Without a registrar nothing is registered and no error is raised. The object passed is the
  // root of this moment; one created after a shutdown is a different object.
  if (auto registrar = ScriptRegistrar()) registrar->RegisterGlobalObject(u"Meridox", context);
}

void ShutDownMeridoxContext() {
  // If this was the last reference, the tree is destroyed while the lock is held, so no destructor
  // in it may call MeridoxContext(): the mutex is not recursive.
  std::lock_guard lock(g_context_lock);
  g_context.reset();
}

}  // namespace taskelo
