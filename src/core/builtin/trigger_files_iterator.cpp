/*
 * Feeds the trigger file list to the iterator base. The number of passes is taken from the list
 * once, before the first pass; after that the base's iteration number picks the list item, whose
 * fields go into the variables named for them. A failure while counting is logged and answered
 * with false, whereas a failure during a pass is thrown on as EIteratorException.
 */
#include "core/builtin/trigger_files_iterator.h"

#include "core/foundation/metadata/class_info.h"
#include "core/base/string_list.h"
#include "core/project/trigger_files.h"

namespace taskelo {

TASKELO_DEFINE_META(TTrigerFilesIteratorAction, TZBBaseIterator) {
  meta.ClassAttr<SerializeAs>(u"action.zbserver.triggerfiles.iterate");
  meta.ClassAttr<ActionNameAttribute>(u"Trigger Files Iterator");
  meta.Property(u"FileNameVariable", &TTrigerFilesIteratorAction::GetFileNameVariable,
                &TTrigerFilesIteratorAction::SetFileNameVariable)
      .TypeName(u"TVariableName");
  meta.Property(u"VersionVariable", &TTrigerFilesIteratorAction::FVersionVariable).TypeName(u"TVariableName");
  meta.Property(u"UserNameVariable", &TTrigerFilesIteratorAction::FUserNameVariable).TypeName(u"TVariableName");
  meta.Property(u"CommentVariable", &TTrigerFilesIteratorAction::FCommentVariable).TypeName(u"TVariableName");
  meta.Property(u"ActionVariable", &TTrigerFilesIteratorAction::FActionVariable).TypeName(u"TVariableName");
}

void TTrigerFilesIteratorAction::SetFileNameVariable(const String& name) {
  FFileNameVariable = name;
  // The base keeps its own loop variable, so both names have to change together; writing
  // FFileNameVariable alone would leave the base on the old one.
  SetZBVariable(name);
}

void TTrigerFilesIteratorAction::GetHiddenProperties(TStringList& list) {
  TZBBaseIterator::GetHiddenProperties(list);
  // ZBVariable only mirrors FileNameVariable here, so it is hidden rather than offered as a second
  // setting.
  list.Add(u"ZBVariable");
}

bool TTrigerFilesIteratorAction::BeforeFirstIteration() {
  if (!TZBBaseIterator::BeforeFirstIteration()) return false;
  try {
    const int count = TriggerFiles()->GetCount();
    SetIterationCount(count);
    SendMessage(IntToStr(count) + u" items in Trigger Files", Information);
    return true;
  } catch (const std::exception& e) {
    SendMessage(u"Error initialising: " + ExceptionMessage(e), Error);
    return false;
  }
}

Variant TTrigerFilesIteratorAction::GetCurrentValue() {
  try {
    // Iterations count from 1 and the list from 0, so iteration 3 reads item 2. A null item is
    // turned into an index error.
    auto file = TriggerFiles()->GetItem(GetCurrentIteration() - 1);
    if (!file) throw EListError(u"List index out of bounds (" + IntToStr(GetCurrentIteration() - 1) + u")");
    const std::pair<const TVariableName*, String> fields[] = {
        {&FFileNameVariable, file->GetFileName()}, {&FVersionVariable, file->GetVersion()},
        {&FUserNameVariable, file->GetUserName()}, {&FCommentVariable, file->GetComment()},
        {&FActionVariable, file->GetAction()}};
    // A field without a variable name is skipped, so unwanted fields need no dummy variable.
    for (const auto& [name, value] : fields)
      if (!name->empty()) SetVariable(*name, Variant(value));
    return Variant(file->GetFileName());
  } catch (const std::exception& e) {
    throw EIteratorException(u"Error Setting Variable: " + ExceptionMessage(e));
  }
}

}  // namespace taskelo
