/*
 * Checks that project text becomes the right objects and that broken text is answered with a
 * message. Read encodes a string, runs it through a reader from the factory and returns the test
 * project; ReadError does the same but returns the exception's message, and Write goes the other
 * way for the round trip. The reader finds classes by their serialize names, so they have to be
 * registered before any text is read. The last test calls the parser directly to look at the node
 * it builds.
 */
#include <gtest/gtest.h>

#include "core/base/secrets/crypto.h"
#include "core/base/io/encoding.h"
#include "core/base/io/streams.h"
#include "core/serialization/dsl/dsl_parser.h"
#include "core/serialization/dsl/serialization_dsl.h"
#include "dsl_test_classes.h"

namespace taskelo {
namespace {

class DSLReader : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterDslTestClasses();
    SetClassNotFoundProc(nullptr);
  }
  // The hook is global and may capture a test's locals by reference, so it must not outlive the
  // test that set it.
  void TearDown() override { SetClassNotFoundProc(nullptr); }

  static std::shared_ptr<TDslTestProject> Read(const String& text) {
    TMemoryStream stream;
    stream.WriteBytes(TEncoding::UTF8()->GetPreamble());
    stream.WriteBytes(TEncoding::UTF8()->GetBytes(text));
    // Writing leaves the position at the end of the stream, where a reader would find nothing.
    stream.SetPosition(0);
    IZBProjectPtr project;
    TDSLReaderFactory::CreateReader()->LoadFromStream(stream, project);
    auto p = std::dynamic_pointer_cast<TDslTestProject>(project);
    // EXPECT, since ASSERT cannot be used in a function that returns a value. A null can therefore
    // reach the caller, and tests that want to stop there assert on the result themselves.
    EXPECT_TRUE(p);
    return p;
  }
  // The fixed text for a read that succeeds makes a missing error show up plainly in the failed
  // comparison.
  static String ReadError(const String& text) {
    try {
      Read(text);
    } catch (const Exception& e) {
      return e.Message();
    }
    return u"(no error)";
  }
  static String Write(const IZBProjectPtr& project) {
    TMemoryStream stream;
    TDSLWriterFactory::CreateWriter()->WriteToStream(project, stream, TEncoding::Unicode());
    // Skips the two bytes of the UTF-16 preamble, which would otherwise be decoded as a first
    // character.
    return TEncoding::Unicode()->GetString(stream.Bytes().data() + 2, stream.Bytes().size() - 2);
  }
  // Null for an index past the end and also for a child of another class, such as TDslTestDynamic.
  static std::shared_ptr<TDslTestItem> ItemAt(const std::shared_ptr<TDslTestContainer>& c, std::size_t i) {
    return i < c->FChildren.size() ? std::dynamic_pointer_cast<TDslTestItem>(c->FChildren[i]) : nullptr;
  }
};

TEST_F(DSLReader, WriteAndReadBackAWholeTree) {
  auto project = std::make_shared<TDslTestProject>();
  project->FName = u"my project";
  project->FCount = 42;
  project->FEnabled = true;
  project->FKind = dkSecond;
  project->FPassword = u"p@ss word";
  project->FSecret = u"s3cret";
  project->FScript = u"function f() {\r\n  return \"end\";\r\n\r\n}";
  project->FLines.Add(u"line = one");
  project->FLines.Add(u"  \"two\" + \\three\\");
  auto item = std::make_shared<TDslTestItem>();
  // A keyword as a value: the writer must quote it, or the reader would take it for the end of the
  // block.
  item->FName = u"end";
  item->FValue = u"a\\\"b";
  item->FNumber = 3;
  auto inner = std::make_shared<TDslTestItem>();
  inner->FValue = u"x=y>z+w";
  item->AddChildObject(inner);
  auto dyn = std::make_shared<TDslTestDynamic>();
  dyn->FName = u"dyn";
  // The name has to be one that TDslTestDynamic lists in FKnown, as the reader drops other dynamic
  // names.
  dyn->FDynamic[u"colour"] = u"light blue";
  item->AddChildObject(dyn);
  project->AddChildObject(item);
  auto ratio = std::make_shared<TDslTestFloat>();
  ratio->FRatio = 0.25;
  project->AddChildObject(ratio);

  const String text = Write(project);
  TMemoryStream stream;
  // Write cut the preamble off, so it is put back for the reader to recognise the encoding.
  stream.WriteBytes(TEncoding::Unicode()->GetPreamble());
  stream.WriteBytes(TEncoding::Unicode()->GetBytes(text));
  stream.SetPosition(0);
  IZBProjectPtr loaded;
  TDSLReaderFactory::CreateReader()->LoadFromStream(stream, loaded);
  auto p = std::dynamic_pointer_cast<TDslTestProject>(loaded);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->FName, project->FName);
  EXPECT_EQ(p->FCount, 42);
  EXPECT_TRUE(p->FEnabled);
  EXPECT_EQ(p->FKind, dkSecond);
  EXPECT_EQ(p->FPassword, project->FPassword);
  EXPECT_EQ(p->FSecret, project->FSecret);
  // Reading a script block ends every line with a break, so the script comes back with one more
  // than it had. The writer leaves trailing blank lines out of a block, which is why the second
  // write can still give identical text.
  EXPECT_EQ(p->FScript, project->FScript + u"\r\n");
  EXPECT_EQ(p->FLines.Text(), project->FLines.Text());
  ASSERT_EQ(p->FChildren.size(), 2u);
  auto readItem = ItemAt(p, 0);
  ASSERT_TRUE(readItem);
  EXPECT_EQ(readItem->FName, u"end");
  EXPECT_EQ(readItem->FValue, u"a\\\"b");
  EXPECT_EQ(readItem->FNumber, 3);
  ASSERT_EQ(readItem->FChildren.size(), 2u);
  EXPECT_EQ(ItemAt(readItem, 0)->FValue, u"x=y>z+w");
  auto readDyn = std::dynamic_pointer_cast<TDslTestDynamic>(readItem->FChildren[1]);
  ASSERT_TRUE(readDyn);
  EXPECT_EQ(readDyn->FName, u"dyn");
  EXPECT_EQ(readDyn->FDynamic, dyn->FDynamic);
  EXPECT_EQ(std::dynamic_pointer_cast<TDslTestFloat>(p->FChildren[1])->FRatio, 0.25);
  // Every object was finished, and the children know their root.
  EXPECT_EQ(p->FLoadedCount, 1);
  EXPECT_EQ(readItem->FLoadedCount, 1);
  EXPECT_TRUE(p->GetObjectStates().IsEmpty());
  EXPECT_TRUE(readItem->GetObjectStates().IsEmpty());
  EXPECT_EQ(readItem->GetRootObject(), std::dynamic_pointer_cast<ISerializable>(loaded));
  EXPECT_EQ(ItemAt(readItem, 0)->GetRootObject(), std::dynamic_pointer_cast<ISerializable>(loaded));
  // And it writes the same text again.
  EXPECT_EQ(Write(p), text);
}

TEST_F(DSLReader, LeadingSpaceBeforeProject) {
  EXPECT_EQ(ReadError(u" project\r\nbegin\r\nend"),
            u"Error parsing project. Errors Reported: Error 1 [3],[4] [Expression Error]: Expected project but got "
            u"\"\". [ project\r\nbegin\r\nend‸]\r\n");
}

TEST_F(DSLReader, ErrorsNameLineAndCharacter) {
  const String message = ReadError(u"project\r\nbegin\r\n  name = x\r\n  child\r\n  name = y\r\nend");
  EXPECT_TRUE(message.starts_with(u"Error parsing project. Errors Reported: Error 1 [5],[3] [Expression Error]: "
                                  u"Expected begin but got \"name\"."))
      << ToUTF8(message);
  EXPECT_NE(ReadError(u"project\r\nbegin\r\n  name x\r\nend").find(u"[3],[8] [Expression Error]: Expected = or > or "
                                                                   u"CRLF but got \"x\"."),
            String::npos);
  EXPECT_NE(ReadError(u"project\r\nbegin\r\n  name = \r\nend").find(u"Expected Text but got \"CRLF\"."), String::npos);
  EXPECT_NE(ReadError(u"project\r\nbegin\r\n  = x\r\nend").find(u"Expected end but got \"=\"."), String::npos);
  EXPECT_NE(ReadError(u"project\r\nbegin\r\nend x").find(u"Expected CRLF but got \"x\"."), String::npos);
  EXPECT_NE(ReadError(u"project\r\nbegin\r\n  script >\r\n  x\r\nend").find(u"Expected beginscript but got \"x\"."),
            String::npos);
  EXPECT_NE(ReadError(u"project\r\nbegin\r\n  script >\r\n  beginscript\r\n  x").find(u"Expected endscript but got \"\"."),
            String::npos);
}

TEST_F(DSLReader, FileEndingAfterAPropertyLineLoads) {
  // There is no closing end: when the text stops after a complete property line, the block counts
  // as closed and the project is still finished with one Loaded call.
  auto p = Read(u"project\r\nbegin\r\n  name = abc\r\n");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->FName, u"abc");
  EXPECT_EQ(p->FLoadedCount, 1);
}

TEST_F(DSLReader, NamesIgnoreCaseAndUnknownNamesAreDropped) {
  // An unknown name costs only its own value, quoted or not; the property on the next line is read
  // as usual.
  auto p = Read(u"project\r\nbegin\r\n  NAME = a\r\n  Count = 5\r\n  nosuch = \"x y\"\r\n  KIND = dkThird\r\nend");
  EXPECT_EQ(p->FName, u"a");
  EXPECT_EQ(p->FCount, 5);
  EXPECT_EQ(p->FKind, dkThird);
}

TEST_F(DSLReader, NamesIgnoreCaseEachTimeTheyRecur) {
  // Each spelling after the first finds what the first one found.
  auto p = Read(u"project\r\nbegin\r\n  dsltest.item\r\n  begin\r\n    name = a\r\n    value = 1\r\n  end\r\n"
                u"  DSLTest.Item\r\n  begin\r\n    NAME = b\r\n    vALUE = 2\r\n  end\r\n"
                u"  dsltest.ITEM\r\n  begin\r\n    Name = c\r\n    Value = 3\r\n    x = 4\r\n  end\r\nend");
  ASSERT_EQ(p->FChildren.size(), 3u);
  const char16_t* names[] = {u"a", u"b", u"c"};
  const char16_t* values[] = {u"1", u"2", u"3"};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(ItemAt(p, i)->FName, names[i]);
    EXPECT_EQ(ItemAt(p, i)->FValue, values[i]);
  }
}

TEST_F(DSLReader, UnregisteredChildIsConsumedWithItsBody) {
  // Skipping goes by nesting, so the registered item within the unknown one vanishes too, and
  // neither "x" nor "inner" ends up in the project's Name. DSLTEST.OLDITEM is the alias of
  // dsltest.item and yields an ordinary item.
  auto p = Read(u"project\r\nbegin\r\n  no.such.type\r\n  begin\r\n    name = x\r\n    dsltest.item\r\n    begin\r\n"
                u"      name = inner\r\n    end\r\n  end\r\n  DSLTEST.OLDITEM\r\n  begin\r\n    name = kept\r\n  end\r\nend");
  ASSERT_EQ(p->FChildren.size(), 1u);
  EXPECT_EQ(ItemAt(p, 0)->FName, u"kept");
  EXPECT_EQ(p->FName, u"");
}

TEST_F(DSLReader, HookCanAskForAnErrorOnUnregisteredTypes) {
  String asked;
  // The hook receives the type name in lower case, and setting raise turns the silent skip into an
  // exception.
  SetClassNotFoundProc([&](const String& name, bool& raise) {
    asked = name;
    raise = true;
  });
  try {
    Read(u"project\r\nbegin\r\n  No.Such\r\n  begin\r\n  end\r\nend");
    FAIL() << "no exception";
  } catch (const ESerializableClassNotFound& e) {
    EXPECT_EQ(e.Message(), u"class : no.such not registered (line 3, column 3)");
  }
  EXPECT_EQ(asked, u"no.such");
}

TEST_F(DSLReader, QuotedPiecesJoinedByPlus) {
  // Each "+" stands for a CRLF between two pieces, whatever the indentation of the second.
  auto p = Read(u"project\r\nbegin\r\n  name = \"a\" +\r\n         \"b c\"\r\n  count = 2\r\nend");
  EXPECT_EQ(p->FName, u"a\r\nb c");
  EXPECT_EQ(p->FCount, 2);
  // A "+" followed by a bare token ends the value after the first piece.
  p = Read(u"project\r\nbegin\r\n  name = \"a\" +\r\n  count = 3\r\nend");
  EXPECT_EQ(p->FName, u"a");
  EXPECT_EQ(p->FCount, 3);
}

TEST_F(DSLReader, ScriptIndentation) {
  // The blank line before the text is dropped, and the first line with text sets the margin, here
  // four blanks. "b();" has six and keeps two, while the lines with three blanks and with one lose
  // just what they have. The blank line in the middle stays.
  auto p = Read(u"project\r\nbegin\r\n  script >\r\n  beginscript\r\n\r\n    if (a) {\r\n      b();\r\n\r\n"
                u"   c \"q\"\r\n }\r\n  endscript\r\n  count = 1\r\nend");
  EXPECT_EQ(p->FScript, u"if (a) {\r\n  b();\r\n\r\nc \"q\"\r\n}\r\n");
  EXPECT_EQ(p->FCount, 1);
}

// A value that cannot be deciphered leaves its property empty instead of failing the read, and the
// other properties keep what they got.
TEST_F(DSLReader, UndecipherableValueBecomesEmpty) {
  auto p = Read(u"project\r\nbegin\r\n  count = 4\r\n  password = not*cipher*text\r\n  secret = ???\r\nend");
  EXPECT_EQ(p->FPassword, u"");
  EXPECT_EQ(p->FSecret, u"");
  EXPECT_EQ(p->FCount, 4);
}

TEST_F(DSLReader, PasswordValueFallsBackToBlowfish) {
  // The test project names AES256, so the Blowfish text only opens through the fallback, with the
  // same key "pw" that the Secret property carries. EscapeString protects special characters in
  // the cipher text.
  const String cipher = TCryptoUtils::EncryptStringWithKey(TCryptoAlgorithm::Blowfish, u"old", u"pw");
  auto p = Read(u"project\r\nbegin\r\n  secret = \"" + EscapeString(cipher) + u"\"\r\nend");
  EXPECT_EQ(p->FSecret, u"old");
}

TEST_F(DSLReader, DynamicPropertiesReachUpdateProperty) {
  // The "as." prefix is recognised in either case. What follows it goes to UpdateProperty only
  // when HasProperty knows the name, which "size" fails.
  auto p = Read(u"project\r\nbegin\r\n  dsltest.dynamic\r\n  begin\r\n    AS.Colour = red\r\n    as.Size = 3\r\n"
                u"  end\r\n  as.name = viaprefix\r\nend");
  // The project has no dynamic properties: "as." is stripped and Name is set.
  EXPECT_EQ(p->FName, u"viaprefix");
  auto dyn = std::dynamic_pointer_cast<TDslTestDynamic>(p->FChildren.at(0));
  ASSERT_TRUE(dyn);
  // Only the known name arrives, lower-cased.
  const std::map<String, String> expected{{u"colour", u"red"}};
  EXPECT_EQ(dyn->FDynamic, expected);
}

TEST_F(DSLReader, RefusedDynamicValueFailsTheReadNamingPropertyAndLine) {
  const String message = ReadError(u"project\r\nbegin\r\n  dsltest.dynamic\r\n  begin\r\n    as.colour = refused\r\n"
                                   u"  end\r\n  name = after\r\nend");
  EXPECT_NE(message.find(u"Invalid value for property \"as.colour\": 'refused' is not a valid colour"), String::npos)
      << ToUTF8(message);
  EXPECT_NE(message.find(u"[5]"), String::npos) << ToUTF8(message);  // the line
}

TEST_F(DSLReader, DeepNestingIsRefusedWithoutCrashing) {
  String text = u"project\r\nbegin\r\n";
  // 5000 levels lie far above the limit of 256. No end is written, so it is the depth message, not
  // a complaint about a missing end, that has to come first.
  for (int i = 0; i < 5000; ++i) text += u"dsltest.item\r\nbegin\r\n";
  const String message = ReadError(text);
  EXPECT_NE(message.find(u"The text nests deeper than 256 levels."), String::npos) << ToUTF8(message.substr(0, 300));
}

TEST_F(DSLReader, GarbageNeverCrashes) {
  const String inputs[] = {u"",          u"project",       u"project\r\n",          u"project begin end",
                           u"project\"",  u"project\r\nbegin\r\n  x = \"unterminated",
                           String(u"project\r\nbegin\0\r\n", 17), u"project\r\nbegin\r\n  a >\r\n  beginscript"};
  for (const String& input : inputs) {
    try {
      Read(input);
    } catch (const Exception&) {
    }
  }
}

TEST_F(DSLReader, NulEndsTheText) {
  // The NUL is character 29 of 42, right after the complete name line. The count behind it is
  // never seen, and the open block closes as it does at the end of a file.
  auto p = Read(String(u"project\r\nbegin\r\n  name = a\r\n\0  count = 3\r\nend", 42));
  EXPECT_EQ(p->FName, u"a");
  EXPECT_EQ(p->FCount, 0);
}

TEST(DSLParser, ProjectNodeSpansTheProject) {
  RegisterDslTestClasses();
  TDSLParser parser;
  const auto result = parser.Parse(String(u"project\r\nbegin\r\nend\r\n"));
  ASSERT_FALSE(result->GetHasErrors());
  auto node = std::dynamic_pointer_cast<IProjectASTNode>(result->GetAST());
  ASSERT_TRUE(node);
  EXPECT_EQ(node->GetNodeType(), TDSLASTNodeType::atProject);
  EXPECT_TRUE(std::dynamic_pointer_cast<TDslTestProject>(node->GetProject()));
  EXPECT_EQ(node->GetStartTextPosition().GetOffset(), 1);
  // Offsets start at 1 and the end is exclusive: the text has 9 + 7 + 5 = 21 characters, so the
  // node ends at 22.
  EXPECT_EQ(node->GetEndTextPosition().GetOffset(), 22);
}

}  // namespace
}  // namespace taskelo
