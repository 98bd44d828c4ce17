// The descriptors through which expressions reach the project and its objects: the project
// itself under the name QX, every property set and file set under its own name, and the
// process-wide trigger files under ZBTriggerFiles. The expander builds one root per expansion
// with TRootDescriptorFactory::For_Runtime; RegisterProjectDescriptors installs it as the
// expander's root builder.
//
// Descriptors are made per expansion and hold their objects strongly for their lifetime.
#pragma once

#include "core/foundation/services/project_interface.h"
#include "core/project/fileset_interfaces.h"
#include "core/project/project_interfaces.h"
#include "core/project/property_set_interfaces.h"
#include "core/project/trigger_files.h"
#include "core/variables/descriptors/descriptor_base.h"
#include "core/variables/descriptors/descriptor_root.h"

namespace taskelo {

class TProjectDescriptor : public TBaseDescriptor, public virtual IProjectDescriptor {
 public:
  explicit TProjectDescriptor(IZBProjectPtr project) : FProject(std::move(project)) {}
  std::shared_ptr<IZBProject> GetProject() override { return FProject; }
  String GetObjectTypeName() override { return u"project"; }
  std::vector<String> GetMemberNames() override { return {u"Name", u"Path"}; }
  bool TryGetMember(const String& name, IDescriptorPtr& descriptor) override;
  TDescriptorValue GetValue() override { return Variant(FProject->GetName()); }
  const char16_t* ClassName() const noexcept override { return u"TProjectDescriptor"; }

 private:
  const IZBProjectPtr FProject;
};

class TPropertySetDescriptor : public TBaseDescriptor, public virtual IPropertySetDescriptor {
 public:
  explicit TPropertySetDescriptor(IPropertySetPtr set) : FPropertySet(std::move(set)) {}
  String GetObjectTypeName() override { return u"propertyset"; }
  std::vector<String> GetMemberNames() override;
  bool TryGetMember(const String& name, IDescriptorPtr& descriptor) override;
  TDescriptorValue GetValue() override { return Variant(FPropertySet->ToString()); }
  const char16_t* ClassName() const noexcept override { return u"TPropertySetDescriptor"; }

 private:
  const IPropertySetPtr FPropertySet;
};

class TFileSetDescriptor : public TBaseDescriptor, public virtual IFileSetDescriptor {
 public:
  explicit TFileSetDescriptor(IZBFileSetPtr fileSet) : FFileSet(std::move(fileSet)) {}
  std::shared_ptr<IZBFileSet> GetFileSet() override { return FFileSet; }
  String GetObjectTypeName() override { return u"fileset"; }
  std::vector<String> GetMemberNames() override { return {u"Count", u"IsEmpty", u"AllFiles", u"File"}; }
  bool TryGetMember(const String& name, IDescriptorPtr& descriptor) override;
  // The file list, one file per line.
  TDescriptorValue GetValue() override;
  const char16_t* ClassName() const noexcept override { return u"TFileSetDescriptor"; }

 private:
  const IZBFileSetPtr FFileSet;
};

// The functions of a file set's expression spelling, their parameters as an expression writes
// them: File(index[, quote]) and AllFiles([quote[, separator]]), quote "double", "single" or
// "none", separator "crlf", "cr", "lf", "comma", "space", "tab", "colon", "semicolon" or "none";
// AllFiles without them uses the set's output settings. The set's script object answers them too.
// Raise the expression's messages for a wrong argument count, an unknown quote or separator.
String FileSetFileFunction(IZBFileSet& fileSet, const std::vector<String>& params);
String FileSetAllFilesFunction(IZBFileSet& fileSet, const std::vector<String>& params);
// The entry at index (its text as written) quoted; raises "Invalid FileSet index. ..." for a text
// that is no integer and outside the set.
String FileSetEntry(IZBFileSet& fileSet, const String& index, TFileSetQuoteType quote);

class TTriggerFilesDescriptor : public TBaseDescriptor, public virtual ITriggerFilesDescriptor {
 public:
  explicit TTriggerFilesDescriptor(IZBTriggerFilesPtr triggerFiles) : FTriggerFiles(std::move(triggerFiles)) {}
  String GetObjectTypeName() override { return u"TriggerFiles"; }
  std::vector<String> GetMemberNames() override { return {u"Count", u"FileName", u"File"}; }
  bool TryGetMember(const String& name, IDescriptorPtr& descriptor) override;
  TDescriptorValue GetValue() override { return Variant(FTriggerFiles ? FTriggerFiles->GetFileName() : String()); }
  const char16_t* ClassName() const noexcept override { return u"TTriggerFilesDescriptor"; }

 private:
  const IZBTriggerFilesPtr FTriggerFiles;
};

// File(index) of the trigger files: the selected entry's four texts. It reads the process-wide
// trigger files.
class TTriggerFileInfoDescriptor : public TBaseDescriptor,
                                   public virtual IFunctionDescriptor,
                                   public virtual ITriggerFileInfoDescriptor {
 public:
  TTriggerFileInfoDescriptor();
  void SetParameters(std::vector<String> params) override;
  String GetObjectTypeName() override { return String(); }
  std::vector<String> GetMemberNames() override { return {u"FileName", u"UserName", u"Action", u"Comment"}; }
  bool TryGetMember(const String& name, IDescriptorPtr& descriptor) override;
  TDescriptorValue GetValue() override;
  const char16_t* ClassName() const noexcept override { return u"TTriggerFileInfoDescriptor"; }

 private:
  IZBTriggerFileInfoPtr FInfo;
  ITextDescriptorPtr FFileNameDesc, FUserNameDesc, FActionDesc, FCommentDesc;
};

class TRootDescriptorFactory {
 public:
  // The root of one expansion: "QX" first, then the property sets, the file sets and
  // "ZBTriggerFiles", each only when no earlier member has its name. Without a project the root
  // has no members.
  static IRootDescriptorPtr For_Runtime(const IZBProjectPtr& AProject);
};

// Installs For_Runtime as the expander's root builder.
void RegisterProjectDescriptors();

}  // namespace taskelo
