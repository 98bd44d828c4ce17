#include <gtest/gtest.h>

#include "core/foundation/metadata/class_info.h"
#include "core/init/core_init.h"
#include "core/base/exceptions.h"
#include "core/base/io/encoding.h"
#include "core/base/io/streams.h"
#include "core/project/target_dependency.h"
#include "core/serialization/dsl/serialization_dsl.h"
#include "core/serialization/kdxml/kdxml_serializer.h"
#include "core/serialization/xml_format/xml_serializer.h"
#include "project_test_root.h"
#include "support/class_meta_checks.h"

namespace taskelo {
namespace {

ITargetParamValueListPtr Params(std::initializer_list<std::pair<String, String>> values) {
  auto list = std::make_shared<TTargetParamValueList>();
  for (const auto& [name, value] : values) list->AddParamValue(name, value);
  return list;
}

TEST(TargetDependency, Defaults) {
  TTargetDependency d;
  EXPECT_TRUE(d.GetEnabled());
  EXPECT_FALSE(d.GetResetDependencyChain());
  EXPECT_EQ(d.GetTargetID(), u"");
  EXPECT_EQ(d.GetParams()->GetCount(), 0);
  std::vector<ISerializablePtr> children;
  d.GetChildren([&](const ISerializablePtr& c) { children.push_back(c); });
  EXPECT_TRUE(children.empty());  // no values, no children
  EXPECT_TRUE(test_support::DefaultMismatches(TTargetDependency::MetaClass()).empty());
}

TEST(TargetDependency, AddWithoutParameters) {
  TTargetDependencies list;
  list.Add(u"T1", nullptr, true, false);
  auto d = list.GetItem(0);
  EXPECT_EQ(d->GetTargetID(), u"T1");
  EXPECT_TRUE(d->GetResetDependencyChain());
  EXPECT_FALSE(d->GetEnabled());
  EXPECT_EQ(d->GetParams()->GetCount(), 0);
  EXPECT_THROW(list.GetItem(1), EArgumentOutOfRangeException);
}

TEST(TargetDependency, ParametersAreCopiedIntoTheOwnList) {
  auto source = Params({{u"A", u"1"}});
  TTargetDependency d(u"T", source, false, true);
  source->AddParamValue(u"B", u"2");
  EXPECT_EQ(d.GetParams()->GetCount(), 1);
  d.SetParams(Params({{u"X", u"9"}, {u"Y", u"8"}}));
  ASSERT_EQ(d.GetParams()->GetCount(), 2);
  EXPECT_EQ(d.GetParams()->GetParameterValueItem(0)->GetVariableName(), u"X");
  d.SetParams(d.GetParams());  // its own list: kept
  EXPECT_EQ(d.GetParams()->GetCount(), 2);
}

TEST(TargetDependency, IndexOfIgnoresCaseAndDeleteKeepsOrder) {
  TTargetDependencies list;
  for (const char16_t* id : {u"T1", u"T2", u"T3"}) list.Add(id, nullptr, false, true);
  EXPECT_EQ(list.IndexOf(u"t1"), 0);
  EXPECT_EQ(list.IndexOf(u"T3"), 2);
  EXPECT_EQ(list.IndexOf(u"T4"), -1);
  list.Delete(list.GetItem(1));
  list.Delete(std::make_shared<TTargetDependency>(u"T1", nullptr, false, true));  // not in the list
  ASSERT_EQ(list.GetCount(), 2);
  EXPECT_EQ(list.GetItem(0)->GetTargetID(), u"T1");
  EXPECT_EQ(list.GetItem(1)->GetTargetID(), u"T3");
  list.SetItem(0, std::make_shared<TTargetDependency>(u"T9", nullptr, false, true));
  EXPECT_EQ(list.GetItem(0)->GetTargetID(), u"T9");
  list.Clear();
  EXPECT_EQ(list.GetCount(), 0);
}

TEST(TargetDependency, CloneIsDeepAssignShares) {
  auto source = std::make_shared<TTargetDependencies>();
  source->Add(u"T1", Params({{u"A", u"1"}}), true, false);
  auto clone = source->Clone();
  auto original = source->GetItem(0);
  auto copy = clone->GetItem(0);
  EXPECT_NE(copy, original);
  EXPECT_EQ(copy->GetTargetID(), u"T1");
  EXPECT_TRUE(copy->GetResetDependencyChain());
  EXPECT_FALSE(copy->GetEnabled());
  EXPECT_NE(std::dynamic_pointer_cast<ISerializable>(copy)->GetObjectID(),
            std::dynamic_pointer_cast<ISerializable>(original)->GetObjectID());
  copy->GetParams()->GetParameterValueItem(0)->SetValue(u"changed");
  copy->GetParams()->AddParamValue(u"B", u"2");
  EXPECT_EQ(original->GetParams()->GetParameterValueItem(0)->GetValue(), u"1");
  EXPECT_EQ(original->GetParams()->GetCount(), 1);

  TTargetDependencies fromList(source->GetItems());  // clones too
  EXPECT_NE(fromList.GetItem(0), original);

  auto assigned = std::make_shared<TTargetDependencies>();
  assigned->Add(u"Old", nullptr, false, true);
  assigned->Assign(source);
  ASSERT_EQ(assigned->GetCount(), 1);
  EXPECT_EQ(assigned->GetItem(0), original);  // the same object
  assigned->Assign(assigned);
  EXPECT_EQ(assigned->GetCount(), 1);
}

std::shared_ptr<TTargetDependencies> Sample() {
  auto list = std::make_shared<TTargetDependencies>();
  list->Add(u"{T1}", Params({{u"Path", u"c:\\out dir"}, {u"Count", u"3"}}), true, false);
  list->Add(u"{T2}", nullptr, false, true);
  return list;
}

void ExpectSample(const ISerializablePtr& obj) {
  auto list = std::dynamic_pointer_cast<ITargetDependencies>(obj);
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->GetCount(), 2);
  auto first = list->GetItem(0);
  EXPECT_EQ(first->GetTargetID(), u"{T1}");
  EXPECT_TRUE(first->GetResetDependencyChain());
  EXPECT_FALSE(first->GetEnabled());
  ASSERT_EQ(first->GetParams()->GetCount(), 2);
  EXPECT_EQ(first->GetParams()->GetParameterValueItem(0)->GetValue(), u"c:\\out dir");
  EXPECT_EQ(first->GetParams()->GetParameterValueItem(1)->GetVariableName(), u"Count");
  auto second = list->GetItem(1);
  EXPECT_EQ(second->GetTargetID(), u"{T2}");
  EXPECT_FALSE(second->GetResetDependencyChain());
  EXPECT_TRUE(second->GetEnabled());
  EXPECT_EQ(second->GetParams()->GetCount(), 0);
}

class TargetDependencyFormats : public ::testing::Test {
 protected:
  void SetUp() override { InitCore(); }
};

TEST_F(TargetDependencyFormats, RegisteredWhenTheLibraryLoads) {
  EXPECT_EQ(TSerializationRegistry::FindClass(u"target.dependency"), &TTargetDependency::MetaClass());
  EXPECT_EQ(TSerializationRegistry::FindClass(u"target.dependencies"), &TTargetDependencies::MetaClass());
}

std::shared_ptr<TProjTestRoot> SampleProject() {
  auto root = TProjTestRoot::New();
  root->AddChildObject(Sample());
  return root;
}

TEST_F(TargetDependencyFormats, TextRoundTripWritesParametersOnlyAsChildren) {
  String text;
  auto loaded = test_support::RoundTripText(SampleProject(), &text);
  EXPECT_EQ(text.find(u"params"), String::npos) << ToUTF8(text);
  EXPECT_NE(text.find(u"resetdependencychain = true"), String::npos) << ToUTF8(text);
  EXPECT_NE(text.find(u"enabled = true"), String::npos) << ToUTF8(text);  // no default: always written
  EXPECT_NE(text.find(u"target.argvalue"), String::npos);
  ExpectSample(test_support::FirstChild(loaded));
}

TEST_F(TargetDependencyFormats, XMLRoundTrip) {
  String xml;
  auto loaded = test_support::RoundTripXML(SampleProject(), &xml);
  EXPECT_EQ(xml.find(u"<params"), String::npos) << ToUTF8(xml);
  ExpectSample(test_support::FirstChild(loaded));
}

TEST_F(TargetDependencyFormats, KDXMLRoundTrip) {
  String xml;
  auto loaded = test_support::RoundTripKDXML(Sample(), &xml);
  EXPECT_EQ(xml.find(u"\"Params\""), String::npos) << ToUTF8(xml);
  ExpectSample(loaded);
}

}  // namespace
}  // namespace taskelo
