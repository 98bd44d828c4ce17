// The ".pkg" XML and ".pkgx" enciphered formats: reading, writing, versions, escaping, streams.
#include <gtest/gtest.h>
#include <nettle/blowfish.h>
#include <nettle/sha1.h>
#include <sys/stat.h>

#include <cstring>

#include "core/custom/custom_types.h"
#include "core/base/io/streams.h"
#include "custom_fixture.h"

namespace taskelo {
namespace {

using namespace custom_test;

// Writes packages to scratch files or streams, loads them back and compares the result, for both
// the plain XML form and the enciphered form. A refused package normally comes back as false with
// an error text, while an unknown keyword leaves the load as an exception. Load serves the tests
// that expect no exception: it hands back the package even when loading failed, so callers have to
// look at the error text or the contents. The cipher is checked against a second implementation
// built here from library primitives.
TZBUserActionPackageDefPtr Load(const String& file, String& error) {
  auto p = std::make_shared<TZBUserActionPackageDef>();
  EXPECT_NO_THROW(p->LoadFromFile(file, error));
  return p;
}

TEST(PackageFormat, VersionRule) {
  auto dir = ScratchDir("version");
  // A missing version, 80 and an unreadable "abc" all load; 81 is the first value refused, and the
  // error quotes it.
  struct {
    const char* attr;
    bool ok;
    const char16_t* error;
  } cases[] = {{"", true, u""},
               {" zbversion=\"80\"", true, u""},
               {" zbversion=\"abc\"", true, u""},
               {" zbversion=\"81\"", false, u"Invalid Action Package Version: 81"}};
  for (const auto& c : cases) {
    String file = WriteText(dir / "v.pkg", std::string("<zbactionpackage name=\"N\"") + c.attr + "/>");
    auto p = std::make_shared<TZBUserActionPackageDef>();
    String error;
    EXPECT_EQ(p->LoadFromFile(file, error), c.ok) << c.attr;
    EXPECT_EQ(error, c.error);
  }
  String file = WriteText(dir / "n.pkg", "<zbactionpackage/>");
  String error;
  EXPECT_FALSE(std::make_shared<TZBUserActionPackageDef>()->LoadFromFile(file, error));
  EXPECT_EQ(error, u"Missing action package name attribute");
}

TEST(PackageFormat, ActionDefaultsAndDisabledActions) {
  auto dir = ScratchDir("defaults");
  String file = WriteText(dir / "d.pkg",
                          "<zbactionpackage name=\"N\"><action name=\"A\" id=\"{1}\"/>"
                          "<action name=\"Off\" id=\"{2}\" typeenabled=\"0\"/>"
                          "<action name=\"On\" id=\"{3}\" typeenabled=\"junk\"/>"
                          "<action name=\"T\" id=\"{4}\"><description>plain</description></action>"
                          "</zbactionpackage>");
  String error;
  auto p = Load(file, error);
  // The file has four actions. A typeenabled of "0" drops the action Off while loading, but "junk"
  // counts as enabled, so On moves up to index 1 and T to index 2.
  ASSERT_EQ(p->GetActionCount(), 3);
  auto a = p->GetAction(0);
  EXPECT_EQ(a->GetActionImplType(), atDotNet);
  EXPECT_EQ(a->GetCategory(), u"Custom");
  EXPECT_EQ(a->GetBaseType(), StandardAction);
  EXPECT_EQ(a->GetDescriptionFormat(), u"{Action Name}");
  EXPECT_EQ(p->GetAction(1)->GetActionName(), u"On");
  // The description stands in the file as ordinary text, not CDATA, and is read as empty.
  EXPECT_EQ(p->GetAction(2)->GetActionDescription(), u"");
  EXPECT_EQ(p->GetFileName(), file);
}

TEST(PackageFormat, AmpersandInAttributesAndCData) {
  auto dir = ScratchDir("amp");
  TZBUserActionPackageDef p;
  p.SetName(u"Pkg");
  auto a = p.AddAction(u"Save & Load");
  a->SetSerializeAs(u"action.saveload");
  a->SetActionDescription(u"one & two");
  String file = FromUTF8((dir / "amp.pkg").string());
  p.SaveToFile(file, false);
  std::string text = ReadText(dir / "amp.pkg");
  // The ampersand is escaped twice in an attribute: first to &amp; as part of the package format,
  // then again by the XML layer, which gives &amp;amp;. Inside CDATA the XML layer escapes
  // nothing, so one level remains there. Loading has to undo exactly as many levels in each place.
  EXPECT_NE(text.find("name=\"Save &amp;amp; Load\""), std::string::npos);
  EXPECT_NE(text.find("<![CDATA[one &amp; two]]>"), std::string::npos);
  String error;
  auto back = Load(file, error);
  ASSERT_EQ(back->GetActionCount(), 1) << ToUTF8(error);
  EXPECT_EQ(back->GetAction(0)->GetActionName(), u"Save & Load");
  EXPECT_EQ(back->GetAction(0)->GetActionDescription(), u"one & two");
}

TEST(PackageFormat, AutoIncrementAcrossTwoSaves) {
  auto dir = ScratchDir("autoinc");
  TZBUserActionPackageDef p;
  p.SetName(u"Pkg");
  auto a = p.AddAction(u"A");
  a->SetAutoIncVer(true);
  a->SetActionVersion(4);
  String file = FromUTF8((dir / "a.pkg").string());
  p.SaveToFile(file, false);
  // Every save raises the version and the object in memory keeps the new number: 4 becomes 5 in
  // the first save and 6 in this one. Saving therefore changes the definition.
  p.SaveToFile(file, false);
  String error;
  EXPECT_EQ(Load(file, error)->GetAction(0)->GetActionVersion(), 6);
}

TEST(PackageFormat, IndentedFixtureKeepsItsCommonScript) {
  auto dir = ScratchDir("indent");
  String file = WriteText(dir / "i.pkg",
                          "<?xml version=\"1.0\"?>\n<zbactionpackage name=\"N\">\n  <CommonScript>\n"
                          "    <Script Language=\"JavaScript\"><![CDATA[var x = 1 &amp;&amp; 2;]]></Script>\n"
                          "    <Script Language=\"Python\"><![CDATA[y = 2]]></Script>\n"
                          "  </CommonScript>\n</zbactionpackage>\n");
  String error;
  auto p = Load(file, error);
  // The line breaks and indents between the elements must not be taken for scripts. An XML parser
  // leaves &amp; inside CDATA as it stands, so the plain && comes from the package's own
  // unescaping.
  EXPECT_EQ(p->GetCommonScript(u"javascript"), u"var x = 1 && 2;");
  EXPECT_EQ(p->GetCommonScript(u"Python"), u"y = 2");
}

TEST(PackageFormat, StreamPasswordOnlyWhenTheAttributeExists) {
  TZBUserActionPackageDef p;
  p.SetName(u"Pkg");
  TMemoryStream plain;
  p.SaveToStream(plain, u"");
  String error;
  // Saved with an empty password, the package has nothing to compare with, and any password opens
  // it.
  EXPECT_TRUE(std::make_shared<TZBUserActionPackageDef>()->LoadFromStream(plain, u"anything", error));
  TMemoryStream locked;
  p.SaveToStream(locked, u"s3cret");
  // The password is compared with regard to case.
  EXPECT_FALSE(std::make_shared<TZBUserActionPackageDef>()->LoadFromStream(locked, u"S3CRET", error));
  EXPECT_EQ(error, u"Incorrect password");
  // The same stream is read a second time without being rewound here, so a load must not depend on
  // where the one before it stopped.
  EXPECT_TRUE(std::make_shared<TZBUserActionPackageDef>()->LoadFromStream(locked, u"s3cret", error));
}

// The cipher computed here from the primitives: Blowfish-CBC under SHA-1 of the password, the
// chaining value E(0), the short tail XORed with E(last cipher block).
std::string ReferenceEncipher(const std::string& plain) {
  const char* password = "pqrw&829#*ZXCV";
  sha1_ctx sha;
  sha1_init(&sha);
  sha1_update(&sha, std::strlen(password), reinterpret_cast<const uint8_t*>(password));
  uint8_t key[20];
  // All 20 bytes of the digest are used as the Blowfish key.
  sha1_digest(&sha, 20, key);
  blowfish_ctx bf;
  blowfish_set_key(&bf, 20, key);
  uint8_t chain[8] = {0};
  blowfish_encrypt(&bf, 8, chain, chain);
  std::string out;
  // Rounds the length down to whole blocks: 27 bytes give 24, leaving a tail of 3. Input shorter
  // than 8 bytes gives 0, and the loop below does not run.
  std::size_t full = plain.size() / 8 * 8;
  for (std::size_t i = 0; i < full; i += 8) {
    uint8_t block[8];
    for (int k = 0; k < 8; ++k) block[k] = static_cast<uint8_t>(plain[i + k]) ^ chain[k];
    // The cipher block is written into chain itself, so it is both the output of this round and
    // the value the next block is XORed with.
    blowfish_encrypt(&bf, 8, chain, block);
    out.append(reinterpret_cast<char*>(chain), 8);
  }
  if (full < plain.size()) {
    uint8_t pad[8];
    // Encrypts the last cipher block, or the starting value when there was no full block, to get a
    // pad. Only as many pad bytes are used as the tail has, which keeps the output as long as the
    // input.
    blowfish_encrypt(&bf, 8, pad, chain);
    for (std::size_t i = full; i < plain.size(); ++i) out += static_cast<char>(plain[i] ^ pad[i - full]);
  }
  return out;
}

TEST(PackageFormat, EncipheredFormKeepsTheLengthAndMatchesTheReference) {
  // The three lengths cover each path: 4 bytes are tail only, 27 bytes are three blocks and a tail
  // of 3, and 64 bytes are whole blocks with no tail.
  for (std::string plain : {std::string("<a/>"), std::string("<zbactionpackage name=\"x\"/>"),
                            std::string(64, 'q')}) {
    std::string cipher = EncipherPackageBytes(plain);
    EXPECT_EQ(cipher.size(), plain.size());
    EXPECT_EQ(cipher, ReferenceEncipher(plain));
    EXPECT_EQ(DecipherPackageBytes(cipher), plain);
  }
}

TEST(PackageFormat, ExportWritesAnEncipheredPackageAndRefusesReadOnlyTargets) {
  auto dir = ScratchDir("export");
  TZBUserActionPackageDef p;
  p.SetName(u"Exported");
  p.AddAction(u"A")->SetSerializeAs(u"action.a");
  String file = FromUTF8((dir / "e.pkgx").string());
  ExportActionPackage(p, u"", file, false);
  String error;
  auto back = Load(file, error);
  EXPECT_EQ(back->GetName(), u"Exported") << ToUTF8(error);
  EXPECT_EQ(back->GetActionCount(), 1);
  EXPECT_TRUE(back->GetIsEncrypted());

  std::string before = ReadText(dir / "e.pkgx");
  chmod((dir / "e.pkgx").c_str(), 0444);
  // Root can write to a file whatever its permission bits say, so the refusal is checked only for
  // other users.
  if (geteuid() != 0) {
    try {
      ExportActionPackage(p, u"", file, false);
      FAIL();
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), u"Cannot overwrite read only file!");
    }
    // The refusal must come before anything is written: the old file has to be unchanged byte for
    // byte.
    EXPECT_EQ(ReadText(dir / "e.pkgx"), before);
  }
}

TEST(PackageFormat, HostileInputIsRefusedWithAClearError) {
  auto dir = ScratchDir("hostile");
  struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"xxe.pkg",
       "<?xml version=\"1.0\"?><!DOCTYPE z [<!ENTITY e SYSTEM \"file:///etc/passwd\">]>"
       "<zbactionpackage name=\"&e;\"/>"},
      {"bomb.pkg",
       "<?xml version=\"1.0\"?><!DOCTYPE z [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;\">]>"
       "<zbactionpackage name=\"&b;\"/>"},
      {"garbage.pkg", std::string("\x01\x02garbage\xff<<", 12)},
      {"deep.pkg", std::string(5000, '<')},
      {"garbage.pkgx", std::string("this is no cipher text at all")},
  };
  // Each input must fail in the same way: no exception, a false result, some error text and no
  // actions left in the package. The exact wording is not fixed.
  for (const auto& c : cases) {
    String file = WriteText(dir / c.name, c.text);
    auto p = std::make_shared<TZBUserActionPackageDef>();
    String error;
    EXPECT_FALSE(p->LoadFromFile(file, error)) << c.name;
    EXPECT_FALSE(error.empty()) << c.name;
    EXPECT_EQ(p->GetActionCount(), 0);
  }
  // Above the size limit.
  std::string huge = "<zbactionpackage name=\"N\"><description><![CDATA[" +
                     std::string(static_cast<std::size_t>(kMaxPackageSize), 'x') + "]]></description></zbactionpackage>";
  // The CDATA text alone is as long as the limit, so the tags around it push the file above it.
  String file = WriteText(dir / "huge.pkg", huge);
  String error;
  EXPECT_FALSE(std::make_shared<TZBUserActionPackageDef>()->LoadFromFile(file, error));
  EXPECT_NE(error.find(u"larger than"), String::npos);
}

// A package read from its file holds the shared page where an action's proxy stood; saved again,
// the action keeps the proxy (the page stays the package's, written once) and reads back linked.
TEST(PackageFormat, ALoadedPackageSavedAgainKeepsItsActionsProxies) {
  auto dir = ScratchDir("proxies");
  String file = WriteText(dir / "s.pkg",
                          "<zbactionpackage name=\"N\"><propertypages><propertypage name=\"Shared\" language=\"Python\">"
                          "<controls><edit/></controls></propertypage></propertypages>"
                          "<action name=\"A\" id=\"{1}\"><propertypages><propertypage name=\"Shared\" "
                          "sharedpageproxy=\"True\"/></propertypages></action></zbactionpackage>");
  String error;
  auto loaded = Load(file, error);
  auto action = loaded->GetAction(0);
  ASSERT_EQ(action->GetPropertyPageCount(), 1);
  // Compares pointers: the action does not hold a copy but the very page object the package owns,
  // so a change to the shared page shows in both.
  EXPECT_EQ(action->GetPropertyPage(0), IZBUserActionPropertyPageDefPtr(loaded->GetPropertyPage(0)));
  EXPECT_FALSE(action->GetPropertyPage(0)->IsProxy());
  // The controls belong to the package's page. If the action wrote them as well, the page would be
  // stored twice and would no longer read back as shared.
  EXPECT_EQ(action->GetXML().find(u"<controls"), String::npos) << ToUTF8(action->GetXML());
  // Overwrites the file it was loaded from, so the second load sees only what this save wrote.
  loaded->SaveToFile(file, false);
  auto again = Load(file, error);
  ASSERT_EQ(again->GetAction(0)->GetPropertyPageCount(), 1);
  EXPECT_EQ(again->GetAction(0)->GetPropertyPage(0), IZBUserActionPropertyPageDefPtr(again->GetPropertyPage(0)));
  EXPECT_EQ(again->GetPropertyPage(0)->GetScriptLanguage(), u"Python");
}

TEST(PackageFormat, UnknownKeywordsRaiseFromTheLoad) {
  auto dir = ScratchDir("keywords");
  String file = WriteText(dir / "k.pkg", "<zbactionpackage name=\"N\"><action name=\"A\" type=\"Java\"/></zbactionpackage>");
  auto p = std::make_shared<TZBUserActionPackageDef>();
  String error;
  try {
    // Called directly and not through Load, whose check for no exception would fail here. A caller
    // that tests only the returned value will not catch this case.
    p->LoadFromFile(file, error);
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), u"Unknown ZBUserActionType : Java");
  }
}

}  // namespace
}  // namespace taskelo
