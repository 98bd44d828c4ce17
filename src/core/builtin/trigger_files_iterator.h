// An iterator over the trigger files of a run the CI server started (the process-wide list of
// TriggerFiles()): one iteration per file, each handing out the file's name, version, user,
// comment and change action into the variables named for them. The loop value is the file name.
//
// Nothing registers it: the action registry does not offer it, and a host or plug-in that wants
// it registers the class itself.
#pragma once

#include "core/builtin/base_iterator.h"

namespace taskelo {

class TTrigerFilesIteratorAction : public TZBBaseIterator {
  TASKELO_META_CLASS(TTrigerFilesIteratorAction, TZBBaseIterator)
 public:
  String GetQuickHelpFilename() const override { return String(); }
  int GetHelpTopicID() const override { return 0; }
  bool Validate(const IZBActionValidationErrorPtr&) override { return true; }
  void GetHiddenProperties(TStringList& list) override;

  String GetFileNameVariable() const { return FFileNameVariable; }
  // Also the loop variable of the iterator.
  void SetFileNameVariable(const String& name);

  bool BeforeFirstIteration() override;
  Variant GetCurrentValue() override;

  TVariableName FVersionVariable;
  TVariableName FUserNameVariable;
  TVariableName FCommentVariable;
  TVariableName FActionVariable;

 private:
  TVariableName FFileNameVariable;
};

}  // namespace taskelo
