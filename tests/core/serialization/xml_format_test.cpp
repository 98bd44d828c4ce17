/*
 * Turns small object trees into XML and back, and compares both the text and the restored fields,
 * including the ways in which writing and loading fail. The fixture registers the test classes so
 * that element names resolve, builds a sample tree, and wraps one write and one read. A load
 * checks the text, while Deserialize builds the objects, so errors in structure or class names
 * surface in the second step. The class registry, the class-not-found hook and the file encoding
 * outlive a single test, so a test that changes the hook or the encoding must not leave it
 * changed.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "core/foundation/metadata/class_info.h"
#include "core/base/secrets/crypto.h"
#include "core/base/io/files.h"
#include "core/base/io/streams.h"
#include "core/serialization/xml_format/xml_serializer.h"
#include "xml_formats_test_classes.h"

namespace taskelo {
namespace {

// Binary mode keeps line ends as they are on disk. A file that cannot be opened gives an empty
// result, not an error.
TBytes ReadBytes(const String& file) {
  std::ifstream in(ToUTF8(file), std::ios::binary);
  return TBytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class XMLFormatTest : public ::testing::Test {
 protected:
  // Runs before each test of the fixture, so the registration has to bear being repeated with the
  // same classes.
  void SetUp() override { RegisterXfTestClasses(); }
  // Runs even when a fatal assertion ends the test early. The hook set in the unknown-element test
  // refers to a local vector, so leaving it installed would let a later read call into a dead
  // object.
  void TearDown() override { SetClassNotFoundProc(nullptr); }

  // Gives a fresh tree on each call, so a test may alter its copy. Values that should be written
  // differ from their defaults, such as 7 against 0 for the count and false against true for the
  // enabled flag, while FForced stays at its default 0.
  static std::shared_ptr<TXfProject> SampleProject() {
    auto p = std::make_shared<TXfProject>();
    p->FName = u"Build & Test";
    p->FScript = u"x";
    p->FPassword = u"s3cret";
    p->FKeyed = u"keyed";
    p->FHidden = u"not stored";
    p->FCount = 7;
    p->FEnabled = false;
    p->FRatio = 2.5;
    p->FLines.SetText(u"one\r\ntwo <b>\r\n");
    p->FKind = xkThree;
    auto item = std::make_shared<TXfItem>();
    item->FCaption = u"ab";
    item->FNumber = 3;
    item->FDyn[u"Color"] = u"red";
    item->FDyn[u"Multi"] = u"l1\r\nl2";
    item->FDyn[u"Empty"] = u"";
    auto sub = std::make_shared<TXfItem>();
    // The space matters: a caption with a space is written as a CDATA section, whereas the
    // parent's ab goes out as plain text.
    sub->FCaption = u"a b";
    item->FChildren.push_back(sub);
    p->FChildren.push_back(item);
    return p;
  }

  // Uses EXPECT because the fatal gtest assertions need a function returning void. After a failed
  // write the text is still returned and the caller's checks go on.
  static String Write(const IZBProjectPtr& obj, bool pretty = false) {
    TXMLWriter w;
    w.SetPrettyFormat(pretty);
    EXPECT_TRUE(w.WriteProject(obj));
    return w.SaveAsXMLString();
  }

  // With a null root, the object read has to be a project itself. A given root supplies the cipher
  // algorithm; the result is the object built from the XML, not that root.
  static ISerializablePtr Read(const String& xml, const ISerializablePtr& root = nullptr) {
    TXMLReader r;
    EXPECT_TRUE(r.LoadFromXMLString(xml)) << ToUTF8(r.GetErrorString());
    ISerializablePtr obj;
    r.Deserialize(root, obj);
    return obj;
  }

  static String Doc(const String& body) { return u"<taskelo>" + body + u"</taskelo>"; }
};

TEST_F(XMLFormatTest, WritesPropertiesInNameOrderLowerCasedWithoutDefaultsOrUnstored) {
  String xml = Write(SampleProject());
  EXPECT_NE(xml.find(u"encoding=\"UTF-16\""), String::npos);
  auto pos = [&](StringView s) { return xml.find(s); };
  // count is not default; enabled false differs from true; kind differs; forced is unstored.
  ASSERT_NE(pos(u"<taskelo><xftest.project><count>7</count>"), String::npos) << ToUTF8(xml);
  // The chain follows the alphabetical order of the names, not the order of the metadata block,
  // where Name comes first and Count sixth.
  EXPECT_LT(pos(u"<count>"), pos(u"<enabled>false</enabled>"));
  EXPECT_LT(pos(u"<enabled>"), pos(u"<keyed>"));
  EXPECT_LT(pos(u"<keyed>"), pos(u"<kind>xkThree</kind>"));
  EXPECT_LT(pos(u"<kind>"), pos(u"<lines><![CDATA[one\r\ntwo &lt;b&gt;\r\n]]></lines>"));
  EXPECT_LT(pos(u"<lines>"), pos(u"<name>Build &amp;amp; Test</name>"));
  EXPECT_LT(pos(u"<name>"), pos(u"<password>"));
  EXPECT_LT(pos(u"<password>"), pos(u"<ratio>2.5</ratio>"));
  EXPECT_LT(pos(u"<ratio>"), pos(u"<script><![CDATA[x]]></script>"));
  EXPECT_LT(pos(u"<script>"), pos(u"<xftest.item><caption>ab</caption><number>3</number>"));
  // The sample gives FHidden a text, so its absence shows the effect of Stored(false) and not the
  // skipping of an empty value.
  EXPECT_EQ(pos(u"hidden"), String::npos);
  EXPECT_EQ(pos(u"forced"), String::npos);
  EXPECT_EQ(pos(u"s3cret"), String::npos);
  // Dynamic properties after the published ones; an empty string one is left out.
  EXPECT_NE(pos(u"<number>3</number><as.color>red</as.color><as.multi><![CDATA[l1\r\nl2]]></as.multi>"
                u"<xftest.item><caption><![CDATA[a b]]></caption></xftest.item></xftest.item>"),
            String::npos)
      << ToUTF8(xml);
  EXPECT_EQ(pos(u"as.empty"), String::npos);
}

TEST_F(XMLFormatTest, RoundTripRestoresTheTree) {
  auto src = SampleProject();
  auto obj = Read(Write(src));
  auto p = std::dynamic_pointer_cast<TXfProject>(obj);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->FName, u"Build & Test");
  EXPECT_EQ(p->FScript, u"x");
  EXPECT_EQ(p->FPassword, u"s3cret");
  EXPECT_EQ(p->FKeyed, u"keyed");
  // The source held a text here, but it was not written, so the new object keeps its initial empty
  // string.
  EXPECT_EQ(p->FHidden, u"");
  EXPECT_EQ(p->FCount, 7);
  EXPECT_FALSE(p->FEnabled);
  EXPECT_DOUBLE_EQ(p->FRatio, 2.5);
  EXPECT_EQ(p->FLines.Text(), u"one\r\ntwo <b>\r\n");
  EXPECT_EQ(p->FKind, xkThree);
  // Loaded must run once per object, after its content was read; a second call would make this 2.
  EXPECT_EQ(p->FLoadedCount, 1);
  // No state bit may stay set on the object once reading is over.
  EXPECT_EQ(p->GetObjectStates().Mask(), 0u);
  ASSERT_EQ(p->FChildren.size(), 1u);
  auto item = std::dynamic_pointer_cast<TXfItem>(p->FChildren[0]);
  ASSERT_TRUE(item);
  EXPECT_EQ(item->FCaption, u"ab");
  EXPECT_EQ(item->FNumber, 3);
  // Without a root passed in, the outermost object read becomes the root of the objects below it.
  EXPECT_EQ(item->GetRootObject(), obj);
  // A dynamic property the object does not know falls through to the property lookup.
  EXPECT_TRUE(item->FDyn.empty());
  ASSERT_EQ(item->FChildren.size(), 1u);
  EXPECT_EQ(std::dynamic_pointer_cast<TXfItem>(item->FChildren[0])->FCaption, u"a b");
}

// Stray elements stand next to valid ones: a caption in the project and a name in an item. A name
// lookup shared between classes would put their text into a wrong field or lose a valid one.
TEST_F(XMLFormatTest, AnElementNameIsResolvedInTheClassOfTheObjectItStandsIn) {
  // "name" is a property of the project only, "caption" of items only; however often a name
  // recurs, in whichever object, it means what it means in that object's class.
  auto obj = Read(Doc(u"<xftest.project><name>P</name><caption>not here</caption>"
                      u"<xftest.item><caption>one</caption><name>not here</name></xftest.item>"
                      u"<xftest.item><caption>two</caption><xftest.item><caption>three</caption></xftest.item>"
                      u"</xftest.item></xftest.project>"));
  auto p = std::dynamic_pointer_cast<TXfProject>(obj);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->FName, u"P");
  ASSERT_EQ(p->FChildren.size(), 2u);
  const auto first = std::dynamic_pointer_cast<TXfItem>(p->FChildren[0]);
  const auto second = std::dynamic_pointer_cast<TXfItem>(p->FChildren[1]);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->FCaption, u"one");
  EXPECT_EQ(second->FCaption, u"two");
  ASSERT_EQ(second->FChildren.size(), 1u);
  EXPECT_EQ(std::dynamic_pointer_cast<TXfItem>(second->FChildren[0])->FCaption, u"three");
  // A second read by the same reader starts from what its own document's names mean.
  TXMLReader reader;
  // The captions differ, so anything kept from the first document would show up as x where y is
  // expected.
  for (const char16_t* caption : {u"x", u"y"}) {
    ASSERT_TRUE(reader.LoadFromXMLString(
        Doc(String(u"<xftest.project><xftest.item><caption>") + caption + u"</caption></xftest.item></xftest.project>")));
    ISerializablePtr again;
    reader.Deserialize(nullptr, again);
    const auto project = std::dynamic_pointer_cast<TXfProject>(again);
    ASSERT_TRUE(project && project->FChildren.size() == 1u);
    EXPECT_EQ(std::dynamic_pointer_cast<TXfItem>(project->FChildren[0])->FCaption, caption);
  }
}

TEST_F(XMLFormatTest, EncryptedPropertiesUseTheProjectsAlgorithm) {
  auto src = SampleProject();
  src->FAlgorithm = TCryptoAlgorithm::Blowfish;
  TXMLWriter w;
  ASSERT_TRUE(w.WriteProject(src));
  // Nothing sets the algorithm on the writer, so it must come from the project being written.
  // Blowfish differs from the AES256 that TXfProject starts with, which makes the source visible.
  EXPECT_EQ(w.CryptoAlgorithm(), TCryptoAlgorithm::Blowfish);
  String xml = w.SaveAsXMLString();
  // Comparing with a separately enciphered text works only because EncryptString gives the same
  // output for the same algorithm and input.
  String cipher = TCryptoUtils::EncryptString(TCryptoAlgorithm::Blowfish, u"s3cret");
  EXPECT_NE(xml.find(u"<password>" + cipher + u"</password>"), String::npos) << ToUTF8(xml);
  // The reader deciphers with the algorithm of the project it reads into (the root).
  auto root = std::make_shared<TXfProject>();
  // FAlgorithm is not a published property, so the document does not carry it. A project created
  // by the reader would start with AES256 and could not tell how the password was enciphered.
  root->FAlgorithm = TCryptoAlgorithm::Blowfish;
  auto p = std::dynamic_pointer_cast<TXfProject>(Read(xml, root));
  ASSERT_TRUE(p);
  EXPECT_EQ(p->FPassword, u"s3cret");
  EXPECT_EQ(p->FKeyed, u"keyed");
}

TEST_F(XMLFormatTest, TextAndCDataValuesReadBackUnchanged) {
  for (String value : {u"ab", u"a b", u"a&b", u"a & b", u"<x>\"'", u"tab\there", u"]]>"}) {
    auto p = std::make_shared<TXfProject>();
    p->FName = value;
    String xml = Write(p);
    // A space or tab decides the form: a&b is written as text, a & b as CDATA. The value ]]> has
    // neither, so it takes the text path, yet has to read back whole.
    bool cdata = value.find_first_of(u" \t") != String::npos;
    EXPECT_EQ(xml.find(u"<name><![CDATA[") != String::npos, cdata) << ToUTF8(xml);
    auto back = std::dynamic_pointer_cast<TXfProject>(Read(xml));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->FName, value);
  }
}

TEST_F(XMLFormatTest, DocumentElementIsCheckedIgnoringCase) {
  auto p = std::dynamic_pointer_cast<TXfProject>(Read(u"<TASKELO><xftest.project><NAME>n</NAME></xftest.project></TASKELO>"));
  ASSERT_TRUE(p);
  EXPECT_EQ(p->FName, u"n");
  TXMLReader r;
  // The load succeeds because the text is well-formed; the name of the document element is checked
  // in Deserialize.
  ASSERT_TRUE(r.LoadFromXMLString(u"<project><xftest.project/></project>"));
  ISerializablePtr obj;
  try {
    r.Deserialize(nullptr, obj);
    // FAIL records the failure and returns without throwing, so the handler below cannot mistake
    // it for the expected exception.
    FAIL() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), u"Invalid project file");
  }
}

TEST_F(XMLFormatTest, UnknownElementsAreSkippedUnlessTheHookAsks) {
  // Holds both kinds of unknown element: gone has no dot and counts as a property, while old.type
  // has one and counts as a class. The latter is skipped together with its nested name.
  String xml = Doc(u"<xftest.project><gone>1</gone><old.type><name>x</name></old.type><name>n</name></xftest.project>");
  auto p = std::dynamic_pointer_cast<TXfProject>(Read(xml));
  ASSERT_TRUE(p);
  EXPECT_EQ(p->FName, u"n");
  EXPECT_TRUE(p->FChildren.empty());

  std::vector<String> asked;
  // Setting raise to true turns the skipped element into an exception. The names are collected to
  // show which elements the hook was asked about.
  SetClassNotFoundProc([&](const String& name, bool& raise) {
    asked.push_back(name);
    raise = true;
  });
  TXMLReader r;
  ASSERT_TRUE(r.LoadFromXMLString(xml));
  ISerializablePtr obj;
  // The inner handler checks the message and throws again, because EXPECT_THROW needs to see the
  // exception leave the block.
  EXPECT_THROW(
      {
        try {
          r.Deserialize(nullptr, obj);
        } catch (const ESerializableClassNotFound& e) {
          EXPECT_EQ(e.Message(), u"class : old.type not registered (line 1)");
          throw;
        }
      },
      ESerializableClassNotFound);
  EXPECT_EQ(asked, std::vector<String>{u"old.type"});  // a name without a dot is a property

  // An unknown element in the place of the root object gives another message than one nested in a
  // known object.
  ASSERT_TRUE(r.LoadFromXMLString(Doc(u"<no.such/>")));
  try {
    r.Deserialize(nullptr, obj);
    FAIL() << "no exception";
  } catch (const ESerializableClassNotFound& e) {
    EXPECT_EQ(e.Message(), u"class not found for : no.such");
  }
  SetClassNotFoundProc(nullptr);
  // Reads the document loaded before the exception once more, so a failed Deserialize must leave
  // it usable. Without the hook, an unknown root yields null instead of an error.
  r.Deserialize(nullptr, obj);
  EXPECT_EQ(obj, nullptr);
}

TEST_F(XMLFormatTest, ObjectWithoutContentIsAddedButNotLoaded) {
  auto p = std::dynamic_pointer_cast<TXfProject>(Read(Doc(u"<xftest.project><xftest.item/></xftest.project>")));
  ASSERT_TRUE(p);
  ASSERT_EQ(p->FChildren.size(), 1u);
  // The empty item element is created and attached to its parent, but Loaded is not called on it.
  // The project has a child element, so its own count reaches 1.
  EXPECT_EQ(std::dynamic_pointer_cast<TXfItem>(p->FChildren[0])->FLoadedCount, 0);
  EXPECT_EQ(p->FLoadedCount, 1);
}

TEST_F(XMLFormatTest, KnownDynamicPropertiesAndEnumAliasesAreRead) {
  // The alias goes into the registry, which outlives this test, so other tests must not count on
  // xkOldTwo being unknown.
  TSerializationRegistry::RegisterEnumValueAlias<TXfKind>(u"xkOldTwo", u"xkTwo");
  auto root = std::make_shared<TXfProject>();
  // Read an item tree into a project root; the item already knows "color".
  String xml = Doc(u"<xftest.project><kind>xkOldTwo</kind><xftest.item><AS.Color>blue</AS.Color>"
                   u"<as.caption>c</as.caption></xftest.item></xftest.project>");
  auto p = std::dynamic_pointer_cast<TXfProject>(Read(xml));
  ASSERT_TRUE(p);
  // The default is xkOne, so a value that was skipped instead of translated would fail here.
  EXPECT_EQ(p->FKind, xkTwo);
  auto item = std::dynamic_pointer_cast<TXfItem>(p->FChildren.at(0));
  EXPECT_EQ(item->FCaption, u"c");  // unknown as dynamic property: read as the published one
}

TEST_F(XMLFormatTest, BadPropertyValueDoesNotStopReading) {
  // The complaint about the bad value goes to standard output, so capturing has to start before
  // the read.
  testing::internal::CaptureStdout();
  auto p = std::dynamic_pointer_cast<TXfProject>(
      Read(Doc(u"<xftest.project><count>5</count><ratio>abc</ratio><name>n</name></xftest.project>")));
  // Ends the capture before the first fatal assertion; otherwise an early return would leave
  // output redirected for the following tests.
  String out = FromUTF8(testing::internal::GetCapturedStdout());
  ASSERT_TRUE(p);
  // The bad ratio stands between count and name, so these two checks cover the properties before
  // and after it.
  EXPECT_EQ(p->FCount, 5);
  EXPECT_EQ(p->FName, u"n");
  EXPECT_NE(out.find(u"ratio"), String::npos);
}

TEST_F(XMLFormatTest, RootMustBeAProject) {
  TXMLReader r;
  ASSERT_TRUE(r.LoadFromXMLString(Doc(u"<xftest.plain><text>t</text></xftest.plain>")));
  ISerializablePtr obj;
  // With no root given, the object read has to serve as the project, and TXfPlain is not one.
  EXPECT_THROW(r.Deserialize(nullptr, obj), EInvalidCast);
  // Under a project root the same element reads.
  r.Deserialize(std::make_shared<TXfProject>(), obj);
  ASSERT_TRUE(obj);
  EXPECT_EQ(std::dynamic_pointer_cast<TXfPlain>(obj)->FText, u"t");
}

TEST_F(XMLFormatTest, LoadFailuresReportReasonLineAndChar) {
  TXMLReader r;
  EXPECT_FALSE(r.LoadFromXMLString(u"<taskelo>\n<a></b></taskelo>"));
  EXPECT_NE(r.GetErrorString().find(u"\r\nLine : 2\r\nChar : "), String::npos) << ToUTF8(r.GetErrorString());
  // A missing file is reported through the return value and the error text, as a syntax error is,
  // and not by an exception.
  EXPECT_FALSE(r.LoadFile(u"/nonexistent/dir/p.qxx5"));
  EXPECT_FALSE(r.GetErrorString().empty());
  TBytesStream s(TBytes{});
  EXPECT_FALSE(r.LoadFromStream(s));
}

TEST_F(XMLFormatTest, DeepNestingIsRefusedWithAnError) {
  auto doc = TXMLDocument::Create();
  TXMLNode n = doc->AsNode().AppendChild(doc->CreateElement(u"taskelo"));
  n = n.AppendChild(doc->CreateElement(u"xftest.project"));
  // Each pass goes one level down, since n becomes the new item, while number is added beside the
  // next item. The chain ends five items past the constant. Building it as a document object keeps
  // the text parser out of the test.
  for (int i = 0; i < kMaxXMLObjectDepth + 5; ++i) {
    n = n.AppendChild(doc->CreateElement(u"xftest.item"));
    n.AppendChild(doc->CreateElement(u"number")).AppendChild(doc->CreateTextNode(u"1"));
  }
  TXMLReader r;
  ASSERT_TRUE(r.LoadFromXMLDoc(doc));
  ISerializablePtr obj;
  try {
    r.Deserialize(nullptr, obj);
    FAIL() << "no exception";
  } catch (const Exception& e) {
    // The limit stands here as a literal, so a change to the reported depth must be made in this
    // text too. The path is matched by its beginning only.
    EXPECT_NE(e.Message().find(u"nested deeper than 256 levels at /taskelo/xftest.project/xftest.item/"),
              String::npos);
  }
}

TEST_F(XMLFormatTest, WriterCycleAndMissingSerializeNameFail) {
  auto a = std::make_shared<TXfItem>();
  a->FChildren.push_back(a);  // a cycle: stopped at the depth cap instead of overflowing
  TXMLWriter w;
  EXPECT_FALSE(w.WriteRootObject(a));
  // The item owns itself through this pointer. Clearing the list breaks the cycle, without which
  // the item would not be freed.
  a->FChildren.clear();
  // The class has no serialize name, so the writer has no element name for it; this and the null
  // object are answered with false.
  EXPECT_FALSE(w.WriteRootObject(std::make_shared<TXfNameless>()));
  EXPECT_FALSE(w.WriteRootObject(nullptr));
}

TEST_F(XMLFormatTest, PrettyFormatIndentsByTwo) {
  auto p = std::make_shared<TXfProject>();
  p->FChildren.push_back(std::make_shared<TXfItem>());
  // A number equal to its default 0 would be left out and the item would have no content to
  // indent.
  std::dynamic_pointer_cast<TXfItem>(p->FChildren[0])->FNumber = 1;
  String xml = Write(p, true);
  // Ratio appears although it is 0, because its metadata names no default. The other project
  // properties are at their defaults, empty or unstored, and so are missing.
  EXPECT_NE(xml.find(u"<taskelo>\r\n  <xftest.project>\r\n    <ratio>0</ratio>\r\n    <xftest.item>\r\n      <number>1</number>\r\n"
                     u"    </xftest.item>\r\n  </xftest.project>\r\n</taskelo>"),
            String::npos)
      << ToUTF8(xml);
}

// The writer that streams the text gives the very bytes of the document the tree writer saves, for
// values of every kind, pretty-printed or not, in either file encoding; and the same failures.
TEST_F(XMLFormatTest, TheStreamingWriterWritesTheDocumentsBytes) {
  auto odd = SampleProject();
  // Mixes a CDATA end mark, markup characters, quotes, a character outside the 16-bit range, a
  // control character and a final carriage return, where two separate escaping routines could
  // easily differ.
  odd->FName = u"]]> a & <b> \"q\" 'a' caf\u00e9 \U0001F600 \x01 end\r";
  odd->FScript = u"line 1\r\n  line ]]> 2\n";
  odd->FKeyed = u"x\ty";
  auto item = std::dynamic_pointer_cast<TXfItem>(odd->FChildren[0]);
  // A name starting with int is handed to the writer as an integer, so this adds an empty value of
  // a non-string type.
  item->FDyn[u"int1"] = u"";
  item->FDyn[u"Script"] = u"a]]>b\r\nc";
  item->FChildren.push_back(std::make_shared<TXfItem>());  // an element without content
  // Two encodings, two projects and two layouts make eight comparisons.
  for (const String encoding : {u"UTF-16", u"UTF-8"}) {
    const String saved = FileEncoding();
    // The setting is shared by the whole process, so the old value is put back at the end of each
    // pass for the tests that follow.
    SetFileEncoding(encoding);
    for (const auto& project : {SampleProject(), odd})
      for (bool pretty : {false, true}) {
        TXMLWriter tree;
        tree.SetPrettyFormat(pretty);
        ASSERT_TRUE(tree.WriteProject(project));
        TMemoryStream expected, actual;
        ASSERT_TRUE(tree.WriteToStream(expected, nullptr));
        // The writer is a temporary and is gone at the end of this statement, so the bytes are
        // compared after its destructor has run.
        TXMLStreamWriter(actual, pretty).WriteProject(project);
        EXPECT_EQ(actual.Bytes(), expected.Bytes()) << ToUTF8(encoding) << " pretty " << pretty;
      }
    SetFileEncoding(saved);
  }
  auto a = std::make_shared<TXfProject>();
  a->FChildren.push_back(a);  // a cycle: stopped at the depth cap with the tree writer's message
  TXMLWriter tree;
  EXPECT_FALSE(tree.WriteProject(a));
  TMemoryStream out;
  TXMLStreamWriter streaming(out, true);
  try {
    streaming.WriteProject(a);
    ADD_FAILURE() << "no error";
  } catch (const Exception& e) {
    // The tree writer returns false and keeps its message, while the streaming writer throws; the
    // wording has to be the same.
    EXPECT_EQ(e.Message(), tree.LastError());
    // An error in the object tree must not be counted as a failed save.
    EXPECT_FALSE(streaming.SaveFailed());
  }
  // Breaks the ownership cycle so that the project can be freed.
  a->FChildren.clear();
}

TEST_F(XMLFormatTest, WriteToFileReplacesOnlyWithACompleteDocument) {
  // A new GUID in the name keeps separate runs from sharing a file. The string serves as a name
  // prefix; no directory is created from it.
  String dir = FromUTF8(testing::TempDir()) + u"xf_" + NewGUIDString();
  String file = dir + u".qxx5";
  WriteFileAtomic(file, TBytes{'o', 'l', 'd'});
  TXMLWriter empty;
  // This writer holds no document, so the write must fail and leave the old bytes in place, as the
  // next check shows.
  EXPECT_FALSE(empty.WriteToFile(file, nullptr));
  EXPECT_EQ(ReadBytes(file), (TBytes{'o', 'l', 'd'}));

  TXMLWriter w;
  ASSERT_TRUE(w.WriteProject(SampleProject()));
  ASSERT_TRUE(w.WriteToFile(file, nullptr));
  EXPECT_EQ(w.GetFileName(), file);
  TXMLReader r;
  ASSERT_TRUE(r.LoadFile(file));
  ISerializablePtr obj;
  r.Deserialize(nullptr, obj);
  ASSERT_TRUE(obj);
  EXPECT_EQ(std::dynamic_pointer_cast<TXfProject>(obj)->FName, u"Build & Test");
  // The parent directories do not exist, so the write has to report false.
  EXPECT_FALSE(w.WriteToFile(dir + u"/missing/sub/p.qxx5", nullptr));
  std::remove(ToUTF8(file).c_str());
}

TEST_F(XMLFormatTest, ReaderOverAParentElementAndCopy) {
  auto doc = TXMLDocument::Create();
  TXMLNode holder = doc->AsNode().AppendChild(doc->CreateElement(u"holder"));
  try {
    // The holder has no children yet, so the constructor itself must throw.
    TXMLReader bad(doc, holder);
    FAIL() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), u"TXMLReader.Create - AParentElement has zero child nodes!");
  }
  TXMLWriter w(doc, holder);
  // Matches the algorithm a TXfProject starts with, so the project created by the reader deciphers
  // with the same one.
  w.SetCryptoAlgorithm(TCryptoAlgorithm::AES256);
  w.WriteObject(SampleProject());
  TXMLReader r(doc, holder);
  ISerializablePtr obj;
  r.Deserialize(nullptr, obj);
  ASSERT_TRUE(obj);
  EXPECT_EQ(std::dynamic_pointer_cast<TXfProject>(obj)->FCount, 7);

  auto src = SampleProject();
  auto dest = std::make_shared<TXfProject>();
  ISerializablePtr copy;
  CopyXMLObject(src->FChildren[0], dest, copy);
  auto item = std::dynamic_pointer_cast<TXfItem>(copy);
  ASSERT_TRUE(item);
  // Compares pointers: the copy must be a new object, whose root is dest and not the source
  // project.
  EXPECT_NE(copy, src->FChildren[0]);
  EXPECT_EQ(item->FNumber, 3);
  EXPECT_EQ(item->GetRootObject(), dest);
}

}  // namespace
}  // namespace taskelo

namespace taskelo {
namespace {

// A plain TEST without the fixture, so nothing here registers a class and the entry has to come
// from the library itself. Comparing addresses shows that the lower-case name leads to the very
// metadata object of the class.
TEST(XMLFormatRegistration, TheSerializableBaseIsKnownOnceTheLibraryIsLoaded) {
  EXPECT_EQ(TSerializationRegistry::FindClass(u"tserializableobject"), &TSerializableObject::MetaClass());
}

}  // namespace
}  // namespace taskelo
