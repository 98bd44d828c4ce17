/*
 * Exercises a list of named parameter values through its interface and through the serialization
 * system. Items are held by shared pointer: lists filled from one another hold the same objects,
 * and removal compares objects rather than fields. The last test needs the core initialized before
 * it looks up registered classes, then passes children in and reads them back.
 */
#include <gtest/gtest.h>

#include "core/foundation/metadata/class_info.h"
#include "core/variables/target_param_values.h"
#include "support/class_meta_checks.h"
#include "variables_test_support.h"

namespace taskelo {
namespace {

ITargetParamValueListPtr NewList() { return std::make_shared<TTargetParamValueList>(); }

TEST(TargetParamValues, AddFindAndRemoveByIdentity) {
  auto list = NewList();
  list->AddParamValue(u"Path", u"c:\\x");
  auto item = std::make_shared<TTargetParamValue>();
  item->SetVariableName(u"Count");
  item->SetValue(u"3");
  item->SetOutVariableName(u"Result");
  list->Add(item);
  ASSERT_EQ(list->GetCount(), 2);
  EXPECT_EQ(list->GetParameterValueItem(0)->GetValue(), u"c:\\x");
  EXPECT_EQ(list->GetParameterValueItem(0)->GetOutVariableName(), u"");
  // Positions follow the order of adding: Path is 0, Count is 1, so index 2 is the first one out
  // of range.
  EXPECT_EQ(list->IndexOfName(u"Count"), 1);
  EXPECT_EQ(list->IndexOfName(u"count"), -1);  // case-sensitive
  EXPECT_EQ(list->IndexOfName(u"none"), -1);
  EXPECT_THROW(list->GetParameterValueItem(2), EArgumentOutOfRangeException);

  auto twin = std::make_shared<TTargetParamValue>();  // equal fields, other object
  twin->SetVariableName(u"Count");
  // Removing an object that is not in the list changes nothing and raises nothing, even when its
  // name matches an item.
  list->Remove(twin);
  EXPECT_EQ(list->GetCount(), 2);
  list->Remove(item);
  EXPECT_EQ(list->GetCount(), 1);
  list->Clear();
  EXPECT_EQ(list->GetCount(), 0);
}

TEST(TargetParamValues, ApplyAndToListShareTheItems) {
  auto source = NewList();
  source->AddParamValue(u"A", u"1");
  auto target = NewList();
  target->AddParamValue(u"Old", u"x");
  // Apply replaces rather than appends, so "Old" is gone and one item is left.
  target->Apply(source);
  ASSERT_EQ(target->GetCount(), 1);
  target->GetParameterValueItem(0)->SetValue(u"2");
  EXPECT_EQ(source->GetParameterValueItem(0)->GetValue(), u"2");  // shared, not copied

  auto copy = target->ToList();
  copy.clear();  // the new list is separate
  EXPECT_EQ(target->GetCount(), 1);

  // Applying an empty list therefore empties the target.
  target->Apply(NewList());
  EXPECT_EQ(target->GetCount(), 0);
}

TEST(TargetParamValues, ApplyToItselfKeepsTheItems) {
  auto list = NewList();
  list->AddParamValue(u"A", u"1");
  list->AddParamValue(u"B", u"2");
  // Source and target are one list here; clearing the target before taking the source's items
  // would lose both.
  list->Apply(list);
  EXPECT_EQ(list->GetCount(), 2);
}

TEST(TargetParamValues, SerializationChildrenAndRegistration) {
  test_support::EnsureCoreInitialized();
  EXPECT_EQ(TSerializationRegistry::FindClass(u"target.argvalue"), &TTargetParamValue::MetaClass());
  EXPECT_EQ(TSerializationRegistry::FindClass(u"target.argvalues"), &TTargetParamValueList::MetaClass());

  auto list = std::make_shared<TTargetParamValueList>();
  auto item = std::make_shared<TTargetParamValue>();
  item->SetVariableName(u"P");
  list->AddChildObject(item);
  list->AddChildObject(std::make_shared<TTargetParamValueList>());  // not an item: ignored
  std::vector<ISerializablePtr> children;
  list->GetChildren([&](const ISerializablePtr& c) { children.push_back(c); });
  ASSERT_EQ(children.size(), 1u);
  // The cast gives both sides the same interface pointer type, so this compares object identity.
  EXPECT_EQ(children[0], std::dynamic_pointer_cast<ISerializable>(item));

  // Persisted properties, written in name order.
  const auto& props = GetObjectTypeInfo(*item).props;
  ASSERT_EQ(props.size(), 3u);
  EXPECT_EQ(props[0]->Name(), u"OutVariableName");
  EXPECT_EQ(props[1]->Name(), u"Value");
  EXPECT_EQ(props[2]->Name(), u"VariableName");
  EXPECT_TRUE(test_support::DefaultMismatches(TTargetParamValue::MetaClass()).empty());
}

}  // namespace
}  // namespace taskelo
