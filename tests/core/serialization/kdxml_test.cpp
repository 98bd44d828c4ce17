/*
 * Pins down the KDXML text format in both directions: objects are written to strings and compared
 * with exact markup, and handwritten markup is read back into objects. Many tests go through the
 * fixture's Write and Read helpers, while those that look at errors, sibling elements or a
 * caller's own document drive TKDXMLWriter and TKDXMLReader directly. Class lookup depends on a
 * static registry, so the fixture registers the test classes before each test. The class-not-found
 * hook is global as well and is cleared after each test, so that a hook set by one cannot act in
 * the next.
 */
#include <gtest/gtest.h>

#include "support/class_meta_checks.h"
#include "core/foundation/metadata/class_info.h"
#include "core/serialization/kdxml/kdxml_serializer.h"
#include "core/serialization/xml_format/xml_serializer.h"
#include "xml_formats_test_classes.h"

namespace taskelo {
namespace {

class KDXMLTest : public ::testing::Test {
 protected:
  // Runs before each test of the fixture, so the registration has to tolerate being repeated in
  // one process.
  void SetUp() override { RegisterXfTestClasses(); }
  void TearDown() override { SetClassNotFoundProc(nullptr); }

  // A failed write is recorded with EXPECT, so the string is still returned and the caller's own
  // comparison can show what was produced.
  static String Write(const ISerializablePtr& obj, bool pretty = false) {
    TKDXMLWriter w(false);
    w.SetPrettyFormat(pretty);
    EXPECT_TRUE(w.WriteRootObject(obj));
    return w.SaveAsXMLString();
  }

  // Only the parse is checked here. A null result is a valid outcome that several tests expect,
  // for an unknown class or a wrong element name, and exceptions from ReadRootObject pass through
  // to the caller. ASSERT cannot be used because the function returns a value.
  static ISerializablePtr Read(const String& xml, const ISerializablePtr& existing = nullptr) {
    TKDXMLReader r;
    EXPECT_TRUE(r.LoadFromXMLString(xml)) << ToUTF8(r.GetErrorString());
    ISerializablePtr obj;
    r.ReadRootObject(existing, nullptr, obj);
    return obj;
  }

  // A one-item document with the given property elements.
  static String Item(const String& props) {
    return u"<KDXML><Object Class=\"TXfItem\" XMLID=\"{1}\">" + props + u"</Object></KDXML>";
  }
  // Null both when nothing was read and when the object read is of another class.
  static std::shared_ptr<TXfItem> ReadItem(const String& props) {
    return std::dynamic_pointer_cast<TXfItem>(Read(Item(props)));
  }
};

TEST_F(KDXMLTest, LayoutOfObjectsPropertiesAndCustomProperties) {
  auto p = std::make_shared<TXfProject>();
  p->SetObjectID(u"{P}");
  p->FName = u"ab";
  p->FScript = u"two words";
  p->FCount = 4;
  p->FEnabled = false;
  p->FHidden = u"h";
  auto item = std::make_shared<TXfItem>();
  item->SetObjectID(u"{I}");
  item->FDyn[u"Color"] = u"red";
  item->FDyn[u"Note"] = u"a b";
  item->FDyn[u"int1"] = u"5";
  p->FChildren.push_back(item);
  String xml = Write(p);
  // The search string runs from the root's opening tag to its closing tag, so it fixes the order
  // as well as the content: properties first, then child objects. Hidden must be absent although
  // it was set. The strings with a space, "two words" and "a b", get MultiValue 1 and a CDATA
  // section, while "ab" and "red" get MultiValue 0 and plain text; numbers and booleans have no
  // MultiValue at all.
  EXPECT_NE(xml.find(u"<KDXML><Object Class=\"TXfProject\" XMLID=\"{P}\">"
                     u"<Property name=\"Count\" type=\"Integer\">4</Property>"
                     u"<Property name=\"Enabled\" type=\"Boolean\">false</Property>"
                     u"<Property name=\"Forced\" type=\"Integer\">0</Property>"
                     u"<Property MultiValue=\"0\" name=\"Name\" type=\"string\">ab</Property>"
                     u"<Property name=\"Ratio\" type=\"Double\">0</Property>"
                     u"<Property MultiValue=\"1\" name=\"Script\" type=\"TScriptProperty\"><![CDATA[two words]]></Property>"
                     u"<Object Class=\"TXfItem\" XMLID=\"{I}\">"
                     u"<CustomProperty MultiValue=\"0\" name=\"Color\" type=\"ptString\">red</CustomProperty>"
                     u"<CustomProperty MultiValue=\"1\" name=\"Note\" type=\"ptString\"><![CDATA[a b]]></CustomProperty>"
                     u"<CustomProperty name=\"int1\" type=\"ptInteger\">5</CustomProperty>"
                     u"</Object></Object></KDXML>"),
            String::npos)
      << ToUTF8(xml);
  // The text is held in 16-bit units, so the XML declaration has to name the matching encoding.
  EXPECT_NE(xml.find(u"encoding=\"UTF-16\""), String::npos);
}

TEST_F(KDXMLTest, RoundTripKeepsValuesChildrenAndIDs) {
  auto p = std::make_shared<TXfProject>();
  // Name holds markup characters and Script a CRLF pair; both must come back unchanged, which
  // needs escaping on write and the reverse on read.
  p->FName = u"a & <b>";
  p->FScript = u"line1\r\nline2";
  p->FLines.SetText(u"x &amp; y\r\n<z>\r\n");
  p->FKind = xkTwo;
  p->FRatio = 0.25;
  p->FForced = 3;
  auto item = std::make_shared<TXfItem>();
  item->FToggle = true;
  item->FBuildType = 2;
  item->FDyn[u"Note"] = u"n & m";
  p->FChildren.push_back(item);
  auto q = std::dynamic_pointer_cast<TXfProject>(Read(Write(p)));
  ASSERT_TRUE(q);
  EXPECT_EQ(q->GetObjectID(), p->GetObjectID());
  EXPECT_EQ(q->FName, u"a & <b>");
  EXPECT_EQ(q->FScript, u"line1\r\nline2");
  // String lists are stored raw, so entity-like text in them survives.
  EXPECT_EQ(q->FLines.Text(), u"x &amp; y\r\n<z>\r\n");
  EXPECT_EQ(q->FKind, xkTwo);
  EXPECT_DOUBLE_EQ(q->FRatio, 0.25);
  EXPECT_EQ(q->FForced, 3);
  EXPECT_EQ(q->FLoadedCount, 1);
  ASSERT_EQ(q->FChildren.size(), 1u);
  auto qi = std::dynamic_pointer_cast<TXfItem>(q->FChildren[0]);
  EXPECT_EQ(qi->GetObjectID(), item->GetObjectID());
  EXPECT_TRUE(qi->FToggle);
  EXPECT_EQ(qi->FBuildType, 2);
  EXPECT_EQ(qi->FDyn[u"Note"], u"n & m");
  EXPECT_EQ(qi->GetRootObject(), q);
  EXPECT_EQ(qi->OriginalClass(), u"TXfItem");
}

TEST_F(KDXMLTest, EmptyIDGetsAGuidThatTheObjectKeeps) {
  auto item = std::make_shared<TXfItem>();
  item->SetObjectID(u"");
  String xml = Write(item);
  // 38 characters are 32 hex digits, 4 hyphens and 2 braces. The ID in the markup must be the one
  // the object reports afterwards, otherwise the object in memory and its saved form would no
  // longer match.
  ASSERT_EQ(item->GetObjectID().size(), 38u);
  EXPECT_NE(xml.find(u"XMLID=\"" + item->GetObjectID() + u"\""), String::npos);
}

TEST_F(KDXMLTest, ForcedPropertyIsWrittenDespiteStoredAndDefault) {
  // The project is written as constructed, so whatever appears in the markup is there without
  // having been set.
  auto p = std::make_shared<TXfProject>();
  String xml = Write(p);
  EXPECT_NE(xml.find(u"<Property name=\"Forced\" type=\"Integer\">0</Property>"), String::npos);
  // The quotes are part of the search, so only a whole attribute value matches and not a longer
  // text that happens to contain the word.
  EXPECT_EQ(xml.find(u"\"Count\""), String::npos);   // default, not forced
  EXPECT_EQ(xml.find(u"\"Hidden\""), String::npos);  // not stored
}

// One row of the table: the type name found in a file, the type the property has now, and whether
// a value may pass from the first to the second without a converter.
struct CompatCase {
  const char16_t* stored;
  const char16_t* current;
  bool compatible;
};

TEST_F(KDXMLTest, TypeCompatibilityTable) {
  // Names are compared without regard to case, as WORDBOOL with boolean shows. Compatibility does
  // not carry over from pair to pair: Integer goes with Int64 and also with TBuildVariableType,
  // yet Int64 does not go with TBuildVariableType. A change that merges the integer types into one
  // group would break that row.
  const CompatCase cases[] = {
      {u"string", u"string", true},          {u"UnicodeString", u"string", true},
      {u"TStrings", u"WideString", true},    {u"TVariableName", u"TScriptProperty", true},
      {u"Boolean", u"WordBool", true},       {u"WORDBOOL", u"boolean", true},
      {u"Integer", u"Int64", true},          {u"Cardinal", u"Integer", true},
      {u"Integer", u"TBuildVariableType", true}, {u"TBuildVariableType", u"Integer", true},
      {u"Int64", u"TBuildVariableType", false},  {u"Boolean", u"Integer", false},
      {u"TZBVariableType", u"TVariableType", false}, {u"string", u"Integer", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(KDXMLTypesCompatible(c.stored, c.current), c.compatible) << ToUTF8(c.stored) << " " << ToUTF8(c.current);
}

TEST_F(KDXMLTest, CompatibleStoredTypesAreRead) {
  // The second number element comes last on purpose: if it were accepted, FNumber would end as 9
  // instead of 4.
  auto item = ReadItem(u"<Property name=\"Caption\" type=\"UnicodeString\">cap</Property>"
                       u"<Property name=\"BuildType\" type=\"Integer\">3</Property>"
                       u"<Property name=\"Number\" type=\"TBuildVariableType\">4</Property>"
                       u"<Property name=\"Toggle\" type=\"Boolean\">true</Property>"
                       u"<Property name=\"number\" type=\"string\">9</Property>");
  ASSERT_TRUE(item);
  EXPECT_EQ(item->FCaption, u"cap");
  EXPECT_EQ(item->FBuildType, 3);
  EXPECT_EQ(item->FNumber, 4);  // a string-typed value is not compatible with Integer: skipped
  EXPECT_TRUE(item->FToggle);
  EXPECT_EQ(item->GetObjectID(), u"{1}");
}

TEST_F(KDXMLTest, IncompatibleTypeNeedsAConverter) {
  // No converter exists for this stored type, so the value is dropped without an error, the object
  // is still returned and the property stays empty.
  auto item = ReadItem(u"<Property name=\"VarKind\" type=\"TOldKindNoConverter\">x</Property>");
  ASSERT_TRUE(item);
  EXPECT_EQ(item->FVarKind, u"");
  // The converter receives the stored text and returns the text to assign, here "String" to
  // "vtString". The test does not remove it, which is why the first half uses a different stored
  // type name: it holds even when the test is repeated in one process.
  TSerializationRegistry::RegisterTypeConversion(u"TZBVariableType", u"TVariableType",
                                                 [](const String& v) { return u"vt" + v; });
  item = ReadItem(u"<Property name=\"VarKind\" type=\"TZBVariableType\">String</Property>");
  EXPECT_EQ(item->FVarKind, u"vtString");
}

TEST_F(KDXMLTest, MultiValueDecidesWhereTheStringIs) {
  // With MultiValue 1 the value is looked for in a CDATA section only, so plain element text is
  // ignored and the caption stays empty.
  auto item = ReadItem(u"<Property MultiValue=\"1\" name=\"Caption\" type=\"string\">plain</Property>");
  EXPECT_EQ(item->FCaption, u"");
  item = ReadItem(u"<Property MultiValue=\"0\" name=\"Caption\" type=\"string\">plain</Property>");
  EXPECT_EQ(item->FCaption, u"plain");
  // XML parsing leaves entities inside CDATA as they are, so the reader has to decode them itself
  // for a string property: "a &amp; b" becomes "a & b".
  item = ReadItem(u"<Property MultiValue=\"1\" name=\"Caption\" type=\"string\"><![CDATA[a &amp; b]]></Property>");
  EXPECT_EQ(item->FCaption, u"a & b");
  // Kind comes after the rejected Lines element, which shows that one ignored property does not
  // stop the ones behind it. The object also has no XMLID, and is read all the same.
  auto p = std::dynamic_pointer_cast<TXfProject>(
      Read(u"<KDXML><Object Class=\"TXfProject\"><Property name=\"Lines\" type=\"TStrings\">t</Property>"
           u"<Property name=\"Kind\" type=\"TXfKind\">xkThree</Property></Object></KDXML>"));
  ASSERT_TRUE(p);
  EXPECT_EQ(p->FLines.Count(), 0);  // a string list needs CDATA
  EXPECT_EQ(p->FKind, xkThree);
}

TEST_F(KDXMLTest, BadValueEndsTheReadNamingThePlace) {
  TKDXMLReader r;
  // The stored type fits the property, so the text "abc" does reach the number conversion and
  // fails there. Unlike an incompatible type, which is skipped, this ends the whole read with an
  // exception.
  ASSERT_TRUE(r.LoadFromXMLString(u"<KDXML><Object Class=\"TXfProject\"><Property name=\"Ratio\" "
                                  u"type=\"Double\">abc</Property></Object></KDXML>"));
  ISerializablePtr obj;
  try {
    r.ReadRootObject(nullptr, nullptr, obj);
    // FAIL returns from the test instead of throwing, so the handler below cannot swallow it.
    FAIL() << "no exception";
  } catch (const EConvertError& e) {
    EXPECT_NE(e.Message().find(u"(property Ratio at /KDXML/Object/Property)"), String::npos) << ToUTF8(e.Message());
  }
}

TEST_F(KDXMLTest, ExistingObjectAndClassLookup) {
  auto existing = std::make_shared<TXfItem>();
  // The read fills the object passed in and returns that same pointer. The ID from the markup
  // replaces the one the object had.
  auto obj = Read(Item(u"<Property name=\"Number\" type=\"Integer\">8</Property>"), existing);
  EXPECT_EQ(obj, existing);
  EXPECT_EQ(existing->FNumber, 8);
  EXPECT_EQ(existing->GetObjectID(), u"{1}");
  // An existing object of another class than the element names is not filled, and no new object is
  // made in its place: the result is null.
  auto other = std::make_shared<TXfProject>();
  EXPECT_EQ(Read(Item(u""), other), nullptr);
  // Old class names map through the registry's class aliases.
  auto old = Read(u"<KDXML><Object Class=\"TXfOldItem\"/></KDXML>");
  EXPECT_TRUE(std::dynamic_pointer_cast<TXfItem>(old));
  // The class is known, but a root object is only taken from an element named Object.
  EXPECT_EQ(Read(u"<KDXML><Other Class=\"TXfItem\"/></KDXML>"), nullptr);
}

TEST_F(KDXMLTest, UnknownClassesAreSkippedUnlessTheHookAsks) {
  // Three children with three outcomes: TGone is unknown and skipped, the TXfItem after it is
  // still read, and Junk is not an object element. That leaves exactly one child.
  String xml = u"<KDXML><Object Class=\"TXfItem\"><Object Class=\"TGone\"/><Object Class=\"TXfItem\"/>"
               u"<Junk/></Object></KDXML>";
  auto item = std::dynamic_pointer_cast<TXfItem>(Read(xml));
  ASSERT_TRUE(item);
  EXPECT_EQ(item->FChildren.size(), 1u);
  EXPECT_EQ(Read(u"<KDXML><Object Class=\"TGone\"/></KDXML>"), nullptr);
  // The hook answers through its reference parameter; setting it to true turns the silent skip
  // into an exception. TearDown removes the hook even if a failed ASSERT leaves the test early.
  SetClassNotFoundProc([](const String&, bool& raise) { raise = true; });
  TKDXMLReader r;
  ASSERT_TRUE(r.LoadFromXMLString(xml));
  ISerializablePtr obj;
  try {
    r.ReadRootObject(nullptr, nullptr, obj);
    FAIL() << "no exception";
  } catch (const ESerializableClassNotFound& e) {
    EXPECT_EQ(e.Message(), u"class : TGone not registered");
  }
}

TEST_F(KDXMLTest, ReadObjectWalksSiblingElements) {
  // The reader keeps its position between calls, so each ReadObject takes the next sibling: a,
  // then b, stepping over the comment node, then null once none are left.
  TKDXMLReader r;
  ASSERT_TRUE(r.LoadFromXMLString(u"<KDXML><Object Class=\"TXfItem\" XMLID=\"a\"/><!-- c -->"
                                  u"<Object Class=\"TXfItem\" XMLID=\"b\"/></KDXML>"));
  ISerializablePtr first, second, third;
  r.ReadObject(nullptr, nullptr, first);
  r.ReadObject(nullptr, nullptr, second);
  r.ReadObject(nullptr, nullptr, third);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->GetObjectID(), u"a");
  EXPECT_EQ(second->GetObjectID(), u"b");
  EXPECT_EQ(third, nullptr);
}

TEST_F(KDXMLTest, WriterAndReaderOverAParentElement) {
  auto doc = TXMLDocument::Create();
  TXMLNode holder = doc->AsNode().AppendChild(doc->CreateElement(u"holder"));
  try {
    // The constructor itself must refuse the empty holder, before any read is tried.
    TKDXMLReader bad(doc, holder);
    FAIL() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), u"TKDXMLReader.Create - AParentElement has zero child nodes!");
  }
  auto item = std::make_shared<TXfItem>();
  item->FNumber = 6;
  TKDXMLWriter w(doc, holder);
  w.WriteObject(item);
  // This reader has to be created after WriteObject, because only then does the holder have a
  // child and pass the check above.
  TKDXMLReader r(doc, holder);
  ISerializablePtr obj;
  r.ReadRootObject(nullptr, nullptr, obj);
  ASSERT_TRUE(obj);
  EXPECT_EQ(std::dynamic_pointer_cast<TXfItem>(obj)->FNumber, 6);
  EXPECT_THROW(w.WriteProperty(u"a", u"b"), ENotSupportedException);
}

TEST_F(KDXMLTest, CopyKeepsIDsAndSetsTheRoot) {
  auto src = std::make_shared<TXfItem>();
  src->FCaption = u"c";
  src->FChildren.push_back(std::make_shared<TXfItem>());
  auto root = std::make_shared<TXfProject>();
  // The copy is a separate tree with the same IDs, so an ID alone does not tell a copy from its
  // source. The root passed in is set on the nested child too, instead of the copied parent.
  auto copy = std::dynamic_pointer_cast<TXfItem>(CopyKDXMLObject(src, root));
  ASSERT_TRUE(copy);
  EXPECT_NE(copy, src);
  EXPECT_EQ(copy->FCaption, u"c");
  EXPECT_EQ(copy->GetObjectID(), src->GetObjectID());
  ASSERT_EQ(copy->FChildren.size(), 1u);
  EXPECT_NE(copy->FChildren[0], src->FChildren[0]);
  EXPECT_EQ(copy->FChildren[0]->GetObjectID(), src->FChildren[0]->GetObjectID());
  EXPECT_EQ(copy->GetRootObject(), root);
  EXPECT_EQ(copy->FChildren[0]->GetRootObject(), root);
}

TEST_F(KDXMLTest, PrettyFormatAndErrors) {
  auto item = std::make_shared<TXfItem>();
  item->SetObjectID(u"x");
  item->FNumber = 1;
  String xml = Write(item, true);
  // Pretty output uses CRLF and two spaces per level, and an element that holds only text stays on
  // one line. Number is the only property that shows up, as the others were left untouched.
  EXPECT_NE(xml.find(u"<KDXML>\r\n  <Object Class=\"TXfItem\" XMLID=\"x\">\r\n    <Property name=\"Number\" "
                     u"type=\"Integer\">1</Property>\r\n  </Object>\r\n</KDXML>"),
            String::npos)
      << ToUTF8(xml);
  TKDXMLReader r;
  // Malformed markup is reported by a false result and an error string with the line number, not
  // by an exception.
  EXPECT_FALSE(r.LoadFromXMLString(u"<KDXML><Object></KDXML>"));
  EXPECT_NE(r.GetErrorString().find(u"Line : 1"), String::npos);
  // A writer that has written no root has nothing to save: SaveFile reports false and the string
  // is empty. A null root is refused with false as well.
  TKDXMLWriter none;
  EXPECT_FALSE(none.SaveFile(FromUTF8(testing::TempDir()) + u"never.kdxml"));
  EXPECT_EQ(none.SaveAsXMLString(), u"");
  EXPECT_FALSE(none.WriteRootObject(nullptr));
}

TEST_F(KDXMLTest, DeepNestingIsRefused) {
  String xml = u"<KDXML>";
  // All the opening tags come before all the closing ones, so this is a single chain 200 levels
  // deep and not 200 siblings.
  for (int i = 0; i < 200; ++i) xml += u"<Object Class=\"TXfItem\">";
  for (int i = 0; i < 200; ++i) xml += u"</Object>";
  xml += u"</KDXML>";
  EXPECT_TRUE(Read(xml));  // within the cap
  // The deeper tree is built node by node instead of parsed, so the limit that is met is the one
  // in the object reader. Loading the document succeeds; the exception comes only from
  // ReadRootObject.
  auto doc = TXMLDocument::Create();
  TXMLNode n = doc->AsNode().AppendChild(doc->CreateElement(u"KDXML"));
  for (int i = 0; i < kMaxXMLObjectDepth + 5; ++i) {
    // Moving n to the new element makes the next one its child, which adds one level on each pass.
    n = n.AppendChild(doc->CreateElement(u"Object"));
    n.SetAttribute(u"Class", u"TXfItem");
  }
  TKDXMLReader r;
  ASSERT_TRUE(r.LoadFromXMLDoc(doc));
  ISerializablePtr obj;
  EXPECT_THROW(r.ReadRootObject(nullptr, nullptr, obj), Exception);
}

TEST_F(KDXMLTest, TestClassesStartAtTheirDefaults) {
  // Each mismatch is added as its own failure, so one run lists them all.
  for (const TMetaClass* cls : {&TXfProject::MetaClass(), &TXfItem::MetaClass(), &TXfPlain::MetaClass()})
    for (const String& line : test_support::DefaultMismatches(*cls)) ADD_FAILURE() << ToUTF8(line);
}

}  // namespace
}  // namespace taskelo
