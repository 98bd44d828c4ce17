// Trigger files read from a trigger XML file, their text forms and script members; XML objects,
// their registry and design service.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "core/init/core_init.h"
#include "core/foundation/services/ioc.h"
#include "core/project/project_object_list.h"
#include "core/project/trigger_files.h"
#include "core/project/xml_object.h"
#include "fileset_test_support.h"
#include "platform/xml/xml_dom.h"

namespace taskelo {
namespace {

using test::FakeDesign;
using test::TempTree;

Variant Get(const IInterfacePtr& obj, const char16_t* name, std::vector<Variant> args = {}) {
  return DispatchInvoke(obj, name, TDispatchFlags(DISPATCH_METHOD | DISPATCH_PROPERTYGET), std::move(args));
}

TEST(TriggerFiles, LoadFromFile) {
  TempTree t;
  t.File("trigger.xml",
         "<TriggerOutput TriggerName=\"nightly\"><ArrayOfModifications>"
         "<FileModificationItem name=\"src/a.cpp\"><values>"
         "<value type=\"Version\">3</value><value type=\"User\">ann</value><value type=\"Action\">edit</value>"
         "<value type=\"Comment\">first</value><value type=\"Comment\">second</value><value type=\"Other\">x</value>"
         "</values></FileModificationItem>"
         "<FileModificationItem name=\"b &amp; &quot;c&quot;.txt\"><values><value type=\"Comment\">only &lt;this&gt;</value>"
         "</values></FileModificationItem>"
         "<FileModificationItem><values/></FileModificationItem>"
         "</ArrayOfModifications></TriggerOutput>");
  TZBTriggerFiles list;
  ASSERT_TRUE(list.LoadFromFile(t.Full("trigger.xml")));
  EXPECT_EQ(list.GetTriggerName(), u"nightly");
  EXPECT_EQ(list.GetFileName(), t.Full("trigger.xml"));
  ASSERT_EQ(list.GetCount(), 3);
  EXPECT_EQ(list.ToString(), u"src/a.cpp|edit|ann|first\r\nb & \"c\".txt|||only <this>\r\n|||\r\n");
  EXPECT_EQ(list.GetItem(1)->ToXMLString(),
            u"<FileModificationItem name=\"b &amp; &quot;c&quot;.txt\"><values><value type=\"Comment\">only "
            u"&lt;this&gt;</value></values></FileModificationItem>");
  EXPECT_EQ(list.GetItem(0)->ToXMLString(),
            u"<FileModificationItem name=\"src/a.cpp\"><values><value type=\"Version\">3</value><value "
            u"type=\"Action\">edit</value><value type=\"User\">ann</value><value type=\"Comment\">first</value>"
            u"</values></FileModificationItem>");
  EXPECT_EQ(list.GetItem(2)->ToXMLString(), u"<FileModificationItem name=\"\"><values></values></FileModificationItem>");
  EXPECT_EQ(list.GetItem(3), nullptr);
  EXPECT_EQ(list.GetItem(-1), nullptr);

  // Missing file: False, entries kept. Not well-formed: False, list empty, names kept.
  EXPECT_FALSE(list.LoadFromFile(t.Full("missing.xml")));
  EXPECT_EQ(list.GetCount(), 3);
  t.File("broken.xml", "<TriggerOutput>");
  EXPECT_FALSE(list.LoadFromFile(t.Full("broken.xml")));
  EXPECT_EQ(list.GetCount(), 0);
  EXPECT_EQ(list.GetTriggerName(), u"nightly");
  // Another root element: success with no entries; no TriggerName keeps the old one.
  t.File("other.xml", "<Other><ArrayOfModifications><FileModificationItem name=\"x\"/></ArrayOfModifications></Other>");
  EXPECT_TRUE(list.LoadFromFile(t.Full("other.xml")));
  EXPECT_EQ(list.GetCount(), 0);
  EXPECT_EQ(list.GetTriggerName(), u"nightly");
  // A DTD is refused.
  t.File("dtd.xml", "<!DOCTYPE TriggerOutput [<!ENTITY e SYSTEM \"file:///etc/passwd\">]><TriggerOutput/>");
  EXPECT_FALSE(list.LoadFromFile(t.Full("dtd.xml")));
}

TEST(TriggerFiles, ScriptMembersAndProcessWideList) {
  auto list = std::make_shared<TZBTriggerFiles>();
  list->Add(u"f", u"1", u"u", u"a", u"c");
  EXPECT_EQ(Get(list, u"COUNT").AsInteger(), 1);
  IInterfacePtr item = Get(list, u"item", {Variant(0)}).AsObject();
  EXPECT_EQ(Get(item, u"UserName").AsString(), u"u");
  EXPECT_EQ(Get(item, u"tostring").AsString(), u"f|a|u|c");
  EXPECT_TRUE(Get(list, u"Item", {Variant(5)}).IsClear());
  EXPECT_EQ(Supports<IDispatch>(list)->GetIDsOfNames(u"TriggerName"), 104);
  EXPECT_EQ(Supports<IDispatch>(list)->GetIDsOfNames(u"nope"), DISPID_UNKNOWN);

  std::vector<IZBTriggerFilesPtr> seen(8);
  std::vector<std::thread> threads;
  for (auto& s : seen) threads.emplace_back([&s] { s = TriggerFiles(); });
  for (auto& th : threads) th.join();
  for (auto& s : seen) EXPECT_EQ(s, seen[0]);
  seen[0]->Add(u"x", u"", u"", u"", u"");
  ShutDownTriggerFiles();
  auto fresh = TriggerFiles();
  EXPECT_NE(fresh, seen[0]);
  EXPECT_EQ(fresh->GetCount(), 0);
  EXPECT_EQ(fresh->GetFileName(), u"");
  EXPECT_EQ(fresh->GetTriggerName(), u"");
}

TEST(XMLObjects, RegistryDesignServiceAndState) {
  InitCore();
  RegisterXMLObjectTypes();  // twice: one entry
  TStringList names;
  TXMLObjectTypeRegistry::GetClassList(names);
  EXPECT_EQ(names.ToVector(), std::vector<String>{u"BaseXMLObject"});
  EXPECT_EQ(TXMLObjectTypeRegistry::GetClass(u"basexmlobject"), &TZBXMLObject::MetaClass());
  EXPECT_EQ(TXMLObjectTypeRegistry::GetClass(u"nope"), nullptr);

  EXPECT_EQ(TXMLObjectDesignService::GetXMLObjectList(u"")->GetCount(), 0);  // no design project
  auto source = std::make_shared<FakeDesign>();
  auto a = std::make_shared<TZBXMLObject>();
  a->SetName(u"Config");
  auto b = std::make_shared<TZBXMLObject>();
  b->SetName(u"Other");
  source->objects->AddObject(a);
  source->objects->AddObject(b);
  SetZBProjectObjectDesignServices(source);
  EXPECT_EQ(TXMLObjectDesignService::GetXMLObjectList(u"")->GetCount(), 2);
  EXPECT_EQ(TXMLObjectDesignService::GetXMLObjectList(u"\"BaseXMLObject\",x")->GetCount(), 2);
  EXPECT_EQ(TXMLObjectDesignService::GetXMLObjectList(u"Unknown")->GetCount(), 0);
  auto list = TXMLObjectDesignService::GetXMLObjectList(u"");
  EXPECT_EQ(list->FindXMLObjectByName(u"config"), a);
  EXPECT_EQ(list->FindXMLObjectByName(u"none"), nullptr);
  EXPECT_THROW(list->GetXMLObject(2), EListError);
  SetZBProjectObjectDesignServices(nullptr);

  auto doc = TXMLDocument::Create();
  a->SetXMLObject(doc);
  a->SetSourceFile(u"/tmp/c.xml");
  a->Reset();
  EXPECT_EQ(a->GetXMLObject(), doc);  // a reset keeps the document
  EXPECT_EQ(a->Get_Category(), u"XMLObject");
  EXPECT_EQ(a->TypeName(), u"BaseXMLObject");
}

}  // namespace
}  // namespace taskelo
