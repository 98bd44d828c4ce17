/*
 * Resolves the names an expression may use on a project: its name and path, the properties of its
 * property sets, the files of its file sets and the current trigger files. A registered builder
 * turns a project into a root descriptor, and each lookup on that root leads to a member
 * descriptor that reads the project's live objects. File-set options arrive either as function
 * arguments or inside the member name; both ways share the same word parsers, but bad arguments
 * raise an exception while bad options in a name fall back to none.
 */
#include "core/project/project_descriptors.h"

#include "core/base/format.h"
#include "core/base/string_list.h"
#include "core/base/strings.h"
#include "core/variables/descriptors/descriptor_boolean.h"
#include "core/variables/descriptors/descriptor_function.h"
#include "core/variables/descriptors/descriptor_integer.h"
#include "core/variables/descriptors/descriptor_text.h"
#include "core/variables/expression_expander.h"
#include "platform/com/strings_object.h"

namespace taskelo {

namespace {

// Leaves the output alone when the word is unknown, so callers can preload a default and decide
// themselves whether a miss is an error. The match is exact: "double" is accepted, "Double" is
// not.
bool QuoteOf(const String& word, TFileSetQuoteType& quote) {
  if (word == u"double") quote = TFileSetQuoteType::qtDouble;
  else if (word == u"single") quote = TFileSetQuoteType::qtSingle;
  else if (word == u"none") quote = TFileSetQuoteType::qtNone;
  else return false;
  return true;
}

// Same contract as QuoteOf: exact lower-case words, and the output changes only on a match.
bool SeparatorOf(const String& word, TFileSetSepType& sep) {
  static const std::pair<const char16_t*, TFileSetSepType> kWords[] = {
      {u"crlf", spCRLF},   {u"cr", spCR},       {u"lf", spLF},       {u"comma", spComma},        {u"space", spSpace},
      {u"tab", spTab},     {u"colon", spColon}, {u"semicolon", spSemiColon}, {u"none", spNone}};
  for (const auto& [w, s] : kWords)
    if (word == w) {
      sep = s;
      return true;
    }
  return false;
}

String Quoted(const String& text, TFileSetQuoteType quote) {
  const String q = FileSetQuoteText(quote);
  return q + text + q;
}

// The "key=value" options after the first ":" of a member name ("AllFiles:quote=double:sep=tab").
// Keys other than quote and sep are ignored, an unknown word counts as none, and so does an
// option that is not given.
void ReadOptions(const String& options, TFileSetQuoteType& quote, TFileSetSepType& sep) {
  // Overwrites whatever the caller passed in. Once a name has a ":", the file set's own quoting
  // and separator no longer apply, even for an option that is left out.
  quote = TFileSetQuoteType::qtNone;
  sep = spNone;
  std::size_t start = 0;
  // The "<=" lets empty options take one harmless pass. For "quote=double:sep=tab" (20 characters)
  // the items end at 12 and 20, so start goes 0, 13, 21 and the loop stops.
  while (start <= options.size()) {
    std::size_t end = options.find(u':', start);
    if (end == String::npos) end = options.size();
    const String item = options.substr(start, end - start);
    const std::size_t eq = item.find(u'=');
    if (eq != String::npos) {
      const String key = item.substr(0, eq);
      const String value = item.substr(eq + 1);
      // The reset is needed because QuoteOf keeps the old value on a miss: "quote=double:quote=x"
      // ends as none, not double.
      if (key == u"quote" && !QuoteOf(value, quote)) quote = TFileSetQuoteType::qtNone;
      if (key == u"sep" && !SeparatorOf(value, sep)) sep = spNone;
    }
    start = end + 1;
  }
}

}  // namespace

// --- TProjectDescriptor ---

bool TProjectDescriptor::TryGetMember(const String& name, IDescriptorPtr& descriptor) {
  descriptor = nullptr;
  if (SameText(name, u"Name")) {
    descriptor = TTextDescriptor::Create(FProject->GetName());
  } else if (SameText(name, u"Path")) {
    const String n = FProject->GetName();
    // Keeps the last separator in the result: "C:\a\b" gives "C:\a\", and "C:b" gives "C:". A name
    // with no separator gives an empty path.
    const std::size_t at = n.find_last_of(u"/\\:");
    descriptor = TTextDescriptor::Create(at == String::npos ? String() : n.substr(0, at + 1));
  }
  return descriptor != nullptr;
}

// --- TPropertySetDescriptor ---

std::vector<String> TPropertySetDescriptor::GetMemberNames() {
  std::vector<String> names;
  if (auto list = FPropertySet->Get_GetMemberNames())
    for (int i = 0; i < list->GetCount(); ++i) names.push_back(list->GetItem(i));
  return names;
}

// The value is read as text at lookup time, so the descriptor holds a snapshot; a later change to
// the property needs a new lookup.
bool TPropertySetDescriptor::TryGetMember(const String& name, IDescriptorPtr& descriptor) {
  descriptor = nullptr;
  if (!FPropertySet->HasProperty(name)) return false;
  descriptor = TTextDescriptor::Create(FPropertySet->GetPropertyAsString(name, false));
  return true;
}

// --- The functions of a file set's expression spelling ---

String FileSetAllFilesFunction(IZBFileSet& fileSet, const std::vector<String>& params) {
  if (params.size() > 2)
    throw Exception(Format(u"No known definition of AllFiles takes [%d] argument(s). AllFiles function is defined as "
                           u"AllFiles(quoteChr : TFileSetQuoteType = None; sepType: TFileSetSepType = None).",
                           {static_cast<int>(params.size())}));
  // The file set's own settings are the defaults for arguments not given. With only "single"
  // passed, the quote changes and the separator stays as the file set has it.
  TFileSetQuoteType quote = fileSet.GetOutputQuoting();
  TFileSetSepType sep = fileSet.GetOutputSeparator();
  if (params.size() >= 1 && !QuoteOf(params[0], quote))
    throw Exception(Format(u"Invalid FileSet quote type. AllFiles accepts 'double, single, or none', the requested "
                           u"quote type [%s] is invalid.",
                           {params[0]}));
  if (params.size() >= 2 && !SeparatorOf(params[1], sep))
    throw Exception(Format(u"Invalid FileSet seperator type. AllFiles accepts 'CRLF, CR, LF, Comma, Space, Tab, "
                           u"Colon, SemiColon, or None', the requested seperator type [%s] is invalid.",
                           {params[1]}));
  return fileSet.GetFileListAsString(quote, sep);
}

String FileSetFileFunction(IZBFileSet& fileSet, const std::vector<String>& params) {
  if (params.empty() || params.size() > 2)
    throw Exception(Format(u"No known definition of File takes [%d] argument(s). File function is defined as "
                           u"File(fileIndex : integer; quoteChr : TFileSetQuoteType = None).",
                           {static_cast<int>(params.size())}));
  // Starts from none, not from the file set's output quoting, unlike the "File3" spelling in
  // TFileSetDescriptor::TryGetMember. The index is checked later, in FileSetEntry.
  TFileSetQuoteType quote = TFileSetQuoteType::qtNone;
  if (params.size() == 2 && !QuoteOf(params[1], quote))
    throw Exception(Format(u"Invalid FileSet quote type. Files accepts 'double, single, or none', the requested "
                           u"quote type [%s] is invalid.",
                           {params[1]}));
  return FileSetEntry(fileSet, params[0], quote);
}

// Indexes are zero-based: with 3 files, "0" to "2" are valid, while "3", "-1" and text that is not
// a number raise the exception.
String FileSetEntry(IZBFileSet& fileSet, const String& index, TFileSetQuoteType quote) {
  const int count = fileSet.GetCount();
  int at = -1;
  if (!TryStrToInt(index, at) || at < 0 || at >= count)
    throw Exception(Format(u"Invalid FileSet index. The fileset contains [%d] items, the requested index [%s] is "
                           u"invalid.",
                           {count, index}));
  return Quoted(fileSet.GetFileName(at), quote);
}

// --- TFileSetDescriptor ---

TDescriptorValue TFileSetDescriptor::GetValue() { return Variant(FFileSet->GetFileList().Text()); }

bool TFileSetDescriptor::TryGetMember(const String& name, IDescriptorPtr& descriptor) {
  descriptor = nullptr;
  // The function lambdas capture this pointer by value, so they keep the file set alive and do not
  // depend on the descriptor's field.
  const IZBFileSetPtr fileSet = FFileSet;
  if (SameText(name, u"Count")) {
    descriptor = TIntegerDescriptor::Create(fileSet->GetCount());
    return true;
  }
  if (SameText(name, u"IsEmpty")) {
    descriptor = TBooleanDescriptor::Create(fileSet->GetCount() == 0);
    return true;
  }
  if (SameText(name, u"AllFiles")) {
    descriptor = TFunctionDescriptor::Create(
        Self(), u"string", [fileSet](const IDescriptorPtr&, const std::vector<String>& params) -> TDescriptorValue {
          return Variant(FileSetAllFilesFunction(*fileSet, params));
        });
    return true;
  }
  if (SameText(name, u"File")) {
    descriptor = TFunctionDescriptor::Create(
        Self(), u"string", [fileSet](const IDescriptorPtr&, const std::vector<String>& params) -> TDescriptorValue {
          return Variant(FileSetFileFunction(*fileSet, params));
        });
    return true;
  }
  // The order of tests matters from here on. These are substring matches, so the exact names must
  // be handled first, and ALLFILES must come before FILE because it contains it.
  const String upper = UpperCase(name);
  const std::size_t colon = name.find(u':');
  if (upper.find(u"ALLFILES") != String::npos) {
    TFileSetQuoteType quote = fileSet->GetOutputQuoting();
    TFileSetSepType sep = fileSet->GetOutputSeparator();
    if (colon != String::npos) ReadOptions(name.substr(colon + 1), quote, sep);
    descriptor = TTextDescriptor::Create(fileSet->GetFileListAsString(quote, sep));
    return true;
  }
  if (upper.find(u"FILE") != String::npos) {
    // "File3", "File3:quote=single": the digits from the fifth character up to the ":".
    const String digits = name.size() > 4 ? name.substr(4, colon == String::npos ? String::npos : colon - 4) : String();
    // For "File12:quote=single" the colon is at 6, so two characters from position 4 give "12". A
    // bad index here means "no such member" and returns false, where the File function would
    // throw.
    int index = -1;
    if (!TryStrToInt(digits, index) || index < 0 || index >= fileSet->GetCount()) return false;
    TFileSetQuoteType quote = fileSet->GetOutputQuoting();
    // A single entry has nothing to separate, so a "sep" option is parsed and dropped.
    TFileSetSepType unused = spNone;
    if (colon != String::npos) ReadOptions(name.substr(colon + 1), quote, unused);
    descriptor = TTextDescriptor::Create(Quoted(fileSet->GetFileName(index), quote));
    return true;
  }
  return false;
}

// --- TTriggerFilesDescriptor ---

bool TTriggerFilesDescriptor::TryGetMember(const String& name, IDescriptorPtr& descriptor) {
  descriptor = nullptr;
  if (SameText(name, u"Count")) {
    descriptor = TIntegerDescriptor::Create(FTriggerFiles ? FTriggerFiles->GetCount() : 0);
  } else if (SameText(name, u"FileName")) {
    // Must be tested before the "File" prefix below, which "FileName" also matches.
    descriptor = TTextDescriptor::Create(FTriggerFiles ? FTriggerFiles->GetFileName() : String());
  } else if (name.rfind(u"File", 0) == 0) {
    // The new descriptor is still empty; SetParameters gives it the index and fills it.
    descriptor = std::make_shared<TTriggerFileInfoDescriptor>();
  }
  return descriptor != nullptr;
}

// --- TTriggerFileInfoDescriptor ---

TTriggerFileInfoDescriptor::TTriggerFileInfoDescriptor()
    : FFileNameDesc(TTextDescriptor::Create(String())),
      FUserNameDesc(TTextDescriptor::Create(String())),
      FActionDesc(TTextDescriptor::Create(String())),
      FCommentDesc(TTextDescriptor::Create(String())) {}

// Picks the trigger file that the members and GetValue then report, so it has to run before they
// are read. The list is fetched afresh on each call. With no list or an empty one, any index is
// accepted and no file is selected.
void TTriggerFileInfoDescriptor::SetParameters(std::vector<String> params) {
  if (params.size() != 1)
    throw Exception(Format(u"No known definition of File takes [%d] argument(s). File function is defined as "
                           u"File(index : integer).",
                           {static_cast<int>(params.size())}));
  FInfo = nullptr;
  const IZBTriggerFilesPtr files = TriggerFiles();
  if (!files) return;
  int index = 0;
  // Text that is not a number selects the first file instead of failing. A number out of range
  // still throws when there are files: with 2 files, "2" and "-1" are rejected.
  if (!TryStrToInt(params[0], index)) index = 0;
  const int count = files->GetCount();
  if (index >= 0 && index < count) {
    FInfo = files->GetItem(index);
    if (FInfo) {
      FFileNameDesc->SetTextValue(FInfo->GetFileName());
      FUserNameDesc->SetTextValue(FInfo->GetUserName());
      FActionDesc->SetTextValue(FInfo->GetAction());
      FCommentDesc->SetTextValue(FInfo->GetComment());
    }
    return;
  }
  if (count == 0) return;
  throw Exception(Format(u"Invalid File index. The trigger files contains [%d] items, the requested index [%s] is "
                         u"invalid.",
                         {count, params[0]}));
}

// Hands out the same four descriptors that SetParameters writes to, so one obtained earlier shows
// the new text after another selection.
bool TTriggerFileInfoDescriptor::TryGetMember(const String& name, IDescriptorPtr& descriptor) {
  descriptor = nullptr;
  if (SameText(name, u"FileName")) descriptor = FFileNameDesc;
  else if (SameText(name, u"UserName")) descriptor = FUserNameDesc;
  else if (SameText(name, u"Action")) descriptor = FActionDesc;
  else if (SameText(name, u"Comment")) descriptor = FCommentDesc;
  return descriptor != nullptr;
}

// Used without a member, the entry stands for its file name, or empty text when none is selected.
TDescriptorValue TTriggerFileInfoDescriptor::GetValue() { return Variant(FInfo ? FInfo->GetFileName() : String()); }

// --- Root ---

IRootDescriptorPtr TRootDescriptorFactory::For_Runtime(const IZBProjectPtr& AProject) {
  auto root = std::make_shared<TRootDescriptor>(String(u"name"));
  if (!AProject) return root;
  root->RegisterMember(u"QX", std::make_shared<TProjectDescriptor>(AProject));
  if (auto service = AProject->GetPropertySetService()) {
    if (auto sets = service->GetPropertySetList(String())) {
      for (int i = 0; i < sets->Count(); ++i) {
        // The first registration of a name wins, in the order QX, property sets, file sets,
        // ZBTriggerFiles. A file set that shares a property set's name is therefore not reachable
        // through the root, and changing the order changes what existing expressions mean.
        auto set = sets->PropertySets(i);
        if (set && !root->HasMember(set->Get_Name()))
          root->RegisterMember(set->Get_Name(), std::make_shared<TPropertySetDescriptor>(set));
      }
    }
  }
  if (auto api = AProject->GetFileSetAPI()) {
    if (auto list = api->GetFileSetList()) {
      for (int i = 0; i < list->GetCount(); ++i) {
        auto fs = list->GetFileSet(i);
        if (fs && !root->HasMember(fs->Get_Name()))
          root->RegisterMember(fs->Get_Name(), std::make_shared<TFileSetDescriptor>(fs));
      }
    }
  }
  // The trigger-file list is taken when the root is built, and may be null;
  // TTriggerFilesDescriptor then reports a count of 0.
  if (!root->HasMember(u"ZBTriggerFiles"))
    root->RegisterMember(u"ZBTriggerFiles", std::make_shared<TTriggerFilesDescriptor>(TriggerFiles()));
  return root;
}

// Installs the builder that the expression expander calls for its root, so it must run before
// expressions that use these names are expanded. An object that is not an IZBProject yields a null
// project, for which For_Runtime returns a root without members registered here.
void RegisterProjectDescriptors() {
  TExpressionExpander::SetRootDescriptorBuilder([](const IInterfacePtr& project) -> IRootDescriptorPtr {
    return TRootDescriptorFactory::For_Runtime(Supports<IZBProject>(project));
  });
}

}  // namespace taskelo
