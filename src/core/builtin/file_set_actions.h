// The file-set actions: define a file set in the action list (evaluated when the action runs),
// and find one by name to turn its list into a variable, log it, re-evaluate it or delete its
// files. Purging folders never follows a symbolic link: a link is removed, not entered.
#pragma once

#include "core/actions/action.h"
#include "core/project/fileset_interfaces.h"

namespace taskelo {

class TFileSetBaseAction : public TZBAction {
  TASKELO_META_CLASS(TFileSetBaseAction, TZBAction)
  String GetFormattedDescription() const override { return GetActionName() + u" [ " + FileSetName + u" ]"; }
  String GetQuickHelpFilename() const override { return u"FileSets.html"; }
  // The registered set of that name (not acquired); null for an empty name.
  IZBFileSetPtr GetFileSet() const;
  String FileSetName;

 protected:
  bool Execute() override;
  virtual bool DoFileSetOperation(IZBFileSet& set) = 0;
};

class TZBFileSetDefineAction : public TZBAction {
  TASKELO_META_CLASS(TZBFileSetDefineAction, TZBAction)
  TZBFileSetDefineAction();
  ~TZBFileSetDefineAction() override;
  String GetFormattedDescription() const override { return GetActionName() + u" [ " + FName + u" ]"; }
  String GetQuickHelpFilename() const override { return u"FileSets.html"; }
  int GetHelpTopicID() const override { return 6230; }
  void GetChildren(const TSerializeChildProc& proc) override;
  void AddChildObject(const ISerializablePtr& child) override;
  void Loaded() override;
  void BeforeDeletion() override;
  void GetHiddenProperties(TStringList& list) override;
  void GetPropertyAlias(TStringList& list) override;
  void GetPropertyHelp(TStringList& list) override;
  void TerminateAction() override;

  String GetFileSetName() const { return FName; }
  void SetFileSetName(const String& value);
  IZBFileSetPtr GetFileSetObject() const { return FSet; }
  void SetFileSetObject(const IZBFileSetPtr& set);
  String GetBaseDirectory() const { return FSet ? FSet->GetBaseDirectory() : String(); }
  void SetBaseDirectory(const String& value) {
    if (FSet) FSet->SetBaseDirectory(value);
  }
  bool FailIfNoFiles = false;
  bool IncludeDateSizeInLog = true;

 protected:
  bool Execute() override;

 private:
  bool Stopped() const { return IsStopSignalled() || IsTerminated(); }
  void Unregister();
  String FName;
  IZBFileSetPtr FSet;
};

class TZBFileSetToVariableAction : public TFileSetBaseAction {
  TASKELO_META_CLASS(TZBFileSetToVariableAction, TFileSetBaseAction)
  String GetFormattedDescription() const override {
    return TFileSetBaseAction::GetFormattedDescription() + u" -> [ " + ZBVariable + u" ]";
  }
  int GetHelpTopicID() const override { return 6240; }
  TVariableName ZBVariable;
  TFileSetQuoteType QuoteType = TFileSetQuoteType::qtDouble;
  bool UseDefaultQuote = false;
  TFileSetSepType SeparatorType = spCRLF;
  String SeparatorChar;
  bool UseDefaultSeparator = false;

 protected:
  bool DoFileSetOperation(IZBFileSet& set) override;
};

class TZBFileSetLogFilesAction : public TFileSetBaseAction {
  TASKELO_META_CLASS(TZBFileSetLogFilesAction, TFileSetBaseAction)
  int GetHelpTopicID() const override { return 6250; }
 protected:
  bool DoFileSetOperation(IZBFileSet& set) override;
};

class TZBFileSetRefreshAction : public TFileSetBaseAction {
  TASKELO_META_CLASS(TZBFileSetRefreshAction, TFileSetBaseAction)
  int GetHelpTopicID() const override { return 6260; }
 protected:
  bool DoFileSetOperation(IZBFileSet& set) override;
};

class TZBFileSetDeleteAction : public TFileSetBaseAction {
  TASKELO_META_CLASS(TZBFileSetDeleteAction, TFileSetBaseAction)
  int GetHelpTopicID() const override { return 7570; }
  void GetPropertyAlias(TStringList& list) override;
  void GetPropertyHelp(TStringList& list) override;
  bool IgnoreDeleteFailures = false;
  bool LogEachFileDelete = false;
  bool PurgeFolders = false;

 protected:
  bool DoFileSetOperation(IZBFileSet& set) override;

 private:
  // Empties the folder (links removed, never followed); files deleted are counted.
  bool PurgeFolder(const std::string& folder, int& count, std::string& error);
};

void RegisterFileSetActions();

}  // namespace taskelo
