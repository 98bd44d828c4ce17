/*
 * Checks the list that collects validation errors of actions, and the entries it holds. The first
 * test resolves a list, adds entries for a fake action before and after SetActionList and reads
 * them back by index. The second builds an entry with CreateEx and checks that error texts and
 * option names keep the same index.
 */
#include <gtest/gtest.h>

#include "core/foundation/metadata/class_info.h"
#include "core/init/core_init.h"
#include "core/base/exceptions.h"
#include "core/foundation/services/ioc.h"
#include "core/foundation/options/options_general.h"
#include "core/project/validation_error_list.h"

namespace taskelo {
namespace {

class TFakeAction : public TSerializableObject, public virtual IZBValidatableAction {
  TASKELO_META_CLASS(TFakeAction, TSerializableObject)
  int GetImageIndex() override { return 7; }
  String GetDescription() override { return u"Copy files"; }
};
TASKELO_DEFINE_META(TFakeAction, TSerializableObject) { (void)meta; }

class TFakeOptions : public TInterfacedObject {};

TEST(ValidationErrorList, EntriesRecordTheActionAndTheCurrentActionList) {
  InitCore();
  auto list = TCoreIoC::Resolve<IZBActionValidateErrorList>();
  ASSERT_NE(list, nullptr);
  EXPECT_NE(list, TCoreIoC::Resolve<IZBActionValidateErrorList>());  // a new list per resolve
  auto action = std::make_shared<TFakeAction>();

  // An entry takes the action list that is set when it is added; none is set yet, so both fields
  // are empty.
  auto before = list->AddActionValidationError(action);
  EXPECT_EQ(before->GetActionListID(), u"");
  EXPECT_EQ(before->GetActionListName(), u"");
  list->SetActionList(u"{L1}", u"Main");
  auto entry = list->AddActionValidationError(action);
  EXPECT_EQ(entry->GetActionID(), action->GetObjectID());
  EXPECT_EQ(entry->GetActionDesc(), u"Copy files");
  EXPECT_EQ(entry->GetImageIndex(), 7);
  EXPECT_EQ(entry->GetActionListID(), u"{L1}");
  EXPECT_EQ(entry->GetActionListName(), u"Main");
  EXPECT_EQ(list->GetErrorCount(), 2);
  EXPECT_EQ(list->GetValidationErrors(1), entry);
  // Valid indexes run from 0 to count - 1; with two entries, -1 and 2 give null instead of an
  // exception.
  EXPECT_EQ(list->GetValidationErrors(-1), nullptr);
  EXPECT_EQ(list->GetValidationErrors(2), nullptr);
  // Removal closes the gap: the entry at index 1 moves to 0.
  list->Remove(before);
  EXPECT_EQ(list->GetValidationErrors(0), entry);
  list->Clear();
  EXPECT_EQ(list->GetErrorCount(), 0);
}

TEST(ValidationErrorList, ErrorsAndTheirOptionsStayAligned) {
  auto entry = TZBActionValidationError::CreateEx(u"{A}", 1, u"Main", u"{L}", u"d");
  // Options without a settings name still take a slot, an empty string, so index 1 remains the
  // Target error's.
  entry->AddError(u"Source", u"is empty", std::make_shared<TFakeOptions>());  // not a settings group
  auto options = std::make_shared<TZBValidateOptions>();
  ASSERT_FALSE(options->GetOptionsName().empty());
  entry->AddError(u"Target", u"is missing", options);
  entry->AddError(u"Other", u"x", nullptr);
  EXPECT_EQ(entry->GetErrors().Text(), u"Source=is empty\r\nTarget=is missing\r\nOther=x\r\n");
  EXPECT_EQ(entry->GetErrorOption(0), u"");
  EXPECT_EQ(entry->GetErrorOption(1), options->GetOptionsName());
  EXPECT_EQ(entry->GetErrorOption(2), u"");
  // Unlike the list, an entry throws for an index past its end.
  EXPECT_THROW(entry->GetErrorOption(3), EStringListError);
  entry->Clear();
  EXPECT_EQ(entry->GetErrors().Count(), 0);
  EXPECT_THROW(entry->GetErrorOption(0), EStringListError);
}

}  // namespace
}  // namespace taskelo
