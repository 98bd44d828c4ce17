/*
 * Checks a registry kept in files: typed values, enumeration, deletion, damaged stores and changes
 * made on disk. The fixture uses environment variables to point the user's and the machine's store
 * into a folder of its own, which has to happen before a test's first registry call. Tests then
 * either go through the Reg functions alone or write the store file by hand and see what those
 * functions make of it.
 */
#include "core/base/secrets/mini_reg.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace taskelo {
namespace {

class MiniRegTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::path(std::getenv("HOME")) / ("reg-" + std::to_string(::getpid()) + "-" +
                                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
    setenv("XDG_CONFIG_HOME", (dir_ / "user").c_str(), 1);
    setenv("XDG_CONFIG_DIRS", (dir_ / "machine").c_str(), 1);
    setenv("TASKELO_LOCK_DIR", (dir_ / "locks").c_str(), 1);
  }
  std::filesystem::path dir_;
};

TEST_F(MiniRegTest, TypedValuesRoundTrip) {
  const HKEY root = HKEY_CURRENT_USER;
  ASSERT_TRUE(RegSetString(root, u"Software\\Taskelo\\Name", u"caf\u00e9 \U0001F600"));
  ASSERT_TRUE(RegSetExpandString(root, u"Software\\Taskelo\\Path", u"%HOME%/x"));
  // The length is given because the text holds a NUL, where a plain literal would end: only "a"
  // would be stored.
  ASSERT_TRUE(RegSetMultiString(root, u"Software\\Taskelo\\List", String(u"a\0b", 3)));
  ASSERT_TRUE(RegSetDWORD(root, u"Software\\Taskelo\\Count", 0xDEADBEEF));
  String s;
  EXPECT_TRUE(RegGetString(root, u"software\\TASKELO\\name", s));  // names ignore case
  EXPECT_EQ(s, u"caf\u00e9 \U0001F600");
  EXPECT_TRUE(RegGetExpandString(root, u"Software\\Taskelo\\Path", s));
  EXPECT_EQ(s, u"%HOME%/x");
  EXPECT_TRUE(RegGetMultiString(root, u"Software\\Taskelo\\List", s));
  // Three units went in and four come back: a, NUL, b and the NUL that ends b.
  EXPECT_EQ(s, String(u"a\0b\0", 4));  // the data without its final NUL
  std::uint32_t v = 0;
  EXPECT_TRUE(RegGetDWORD(root, u"Software\\Taskelo\\Count", v));
  EXPECT_EQ(v, 0xDEADBEEFu);
  std::uint32_t type = 99;
  EXPECT_TRUE(RegGetValueType(root, u"Software\\Taskelo\\Path", type));
  EXPECT_EQ(type, REG_EXPAND_SZ);
  // A missing value sets the type to 0, unlike the typed getters, which leave their out parameter
  // alone on failure.
  EXPECT_FALSE(RegGetValueType(root, u"Software\\Taskelo\\None", type));
  EXPECT_EQ(type, 0u);
  EXPECT_TRUE(RegSetString(root, u"Software\\Taskelo\\Name", u"second"));
  EXPECT_TRUE(RegGetString(root, u"Software\\Taskelo\\Name", s));
  EXPECT_EQ(s, u"second");
}

TEST_F(MiniRegTest, TypeMismatchAndBadPathsGiveFalseAndLeaveTheOutAlone) {
  const HKEY root = HKEY_CURRENT_USER;
  ASSERT_TRUE(RegSetExpandString(root, u"K\\v", u"x"));
  String s = u"unchanged";
  EXPECT_FALSE(RegGetString(root, u"K\\v", s));
  EXPECT_EQ(s, u"unchanged");
  std::uint32_t d = 7;
  EXPECT_FALSE(RegGetDWORD(root, u"K\\v", d));
  EXPECT_EQ(d, 7u);
  EXPECT_FALSE(RegSetString(root, u"NoBackslash", u"x"));
  EXPECT_FALSE(RegGetString(root, u"Missing\\v", s));
  EXPECT_FALSE(RegSetString(0x80000003u, u"K\\v", u"x"));  // a root we do not keep
}

TEST_F(MiniRegTest, KeysValuesAndEnumeration) {
  const HKEY root = HKEY_LOCAL_MACHINE;
  // The order of these writes matters: subkeys come back sorted without regard to case, a before
  // B, while values come back as they were added, v2 before v1.
  ASSERT_TRUE(RegSetString(root, u"Soft\\B\\v1", u"1"));
  ASSERT_TRUE(RegSetString(root, u"Soft\\a\\v2", u"2"));
  ASSERT_TRUE(RegSetString(root, u"Soft\\a\\v1", u"3"));
  ASSERT_TRUE(RegSetString(root, u"Soft\\a\\Deep\\v", u"4"));
  EXPECT_TRUE(std::filesystem::exists(dir_ / "machine" / "taskelo" / "registry.dat"));
  String names;
  EXPECT_TRUE(RegEnumKeys(root, u"Soft", names));
  EXPECT_EQ(names, u"a\r\nB");
  EXPECT_TRUE(RegEnumValues(root, u"Soft\\a", names));
  EXPECT_EQ(names, u"v2\r\nv1");
  EXPECT_TRUE(RegEnumKeys(root, u"Soft\\B", names));
  EXPECT_EQ(names, u"");
  EXPECT_FALSE(RegEnumKeys(root, u"Soft\\Missing", names));
  // The last segment is not looked at: the question is whether Soft\a exists, so a name that was
  // never written still gives true.
  EXPECT_TRUE(RegKeyExists(root, u"Soft\\a\\anything"));
  EXPECT_FALSE(RegKeyExists(root, u"Soft\\c\\anything"));
  EXPECT_TRUE(RegValueExists(root, u"Soft\\a\\v1"));
  EXPECT_TRUE(RegDelValue(root, u"Soft\\a\\v1"));
  EXPECT_FALSE(RegValueExists(root, u"Soft\\a\\v1"));
  EXPECT_FALSE(RegDelValue(root, u"Soft\\a\\v1"));
  EXPECT_FALSE(RegDelKey(root, u"Soft\\a"));  // it has a subkey: not recursive
  // Deep still holds the value v; only subkeys stand in the way of a deletion.
  EXPECT_TRUE(RegDelKey(root, u"Soft\\a\\Deep"));
  EXPECT_TRUE(RegDelKey(root, u"Soft\\a"));
  EXPECT_TRUE(RegEnumKeys(root, u"Soft", names));
  EXPECT_EQ(names, u"B");
  // The user's root is another store.
  EXPECT_FALSE(RegKeyExists(HKEY_CURRENT_USER, u"Soft\\B\\v1"));
}

TEST_F(MiniRegTest, ADamagedStoreIsNeitherReadNorOverwritten) {
  std::filesystem::create_directories(dir_ / "user" / "taskelo");
  const auto store = dir_ / "user" / "taskelo" / "registry.dat";
  std::ofstream(store) << "not a store\n";
  String s;
  EXPECT_FALSE(RegGetString(HKEY_CURRENT_USER, u"K\\v", s));
  EXPECT_FALSE(RegSetString(HKEY_CURRENT_USER, u"K\\v", u"x"));
  std::ifstream in(store);
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line, "not a store");
}

}  // namespace
// A hostile store: one key path of a million segments. Reading must fail cleanly, not overflow
// the stack freeing or walking the tree.
TEST_F(MiniRegTest, AbsurdlyDeepStoreIsRefusedNotACrash) {
  const std::string file = ToUTF8(RegistryStoreFile(HKEY_CURRENT_USER));
  std::filesystem::create_directories(std::filesystem::path(file).parent_path());
  {
    std::ofstream out(file, std::ios::binary);
    out << "TaskeloRegistry 1\nK ";
    // Puts k and two backslashes in the file, since the store doubles each backslash in a key
    // path.
    for (int i = 0; i < 1000000; ++i) out << "k\\\\";
    out << "x\nV 4 01000000 v\n";
  }
  String text;
  EXPECT_FALSE(RegKeyExists(HKEY_CURRENT_USER, u"k\\k"));
  EXPECT_FALSE(RegGetString(HKEY_CURRENT_USER, u"k\\v", text));
  EXPECT_FALSE(RegSetString(HKEY_CURRENT_USER, u"a\\v", u"x"));  // a damaged store is never replaced
}

TEST_F(MiniRegTest, KeyDepthIsCapped) {
  String path;
  // Builds 512 segments, each ending in a backslash, so adding v names a value in the deepest key
  // allowed; k\v would need a 513th.
  for (int i = 0; i < 512; ++i) path += u"k\\";
  EXPECT_TRUE(RegSetDWORD(HKEY_CURRENT_USER, path + u"v", 1));
  EXPECT_FALSE(RegSetDWORD(HKEY_CURRENT_USER, path + u"k\\v", 1));
  std::uint32_t v = 0;
  EXPECT_TRUE(RegGetDWORD(HKEY_CURRENT_USER, path + u"v", v));
  EXPECT_EQ(v, 1u);
}

TEST_F(MiniRegTest, ManySiblingKeysLoadAndEnumerateInOrder) {
  const std::string file = ToUTF8(RegistryStoreFile(HKEY_CURRENT_USER));
  std::filesystem::create_directories(std::filesystem::path(file).parent_path());
  {
    std::ofstream out(file, std::ios::binary);
    out << "TaskeloRegistry 1\n";
    // Written from K49999 down to K0, so the ascending result has to come from sorting. The sort
    // is by text, not number, which puts K10 straight after K1.
    for (int i = 49999; i >= 0; --i) out << "K Root\\\\K" << i << "\nV 4 01000000 v\n";
  }
  String names;
  ASSERT_TRUE(RegEnumKeys(HKEY_CURRENT_USER, u"Root", names));
  EXPECT_EQ(names.substr(0, 13), u"K0\r\nK1\r\nK10\r\n");
  std::uint32_t v = 0;
  for (int i = 0; i < 1000; ++i) ASSERT_TRUE(RegGetDWORD(HKEY_CURRENT_USER, u"Root\\K777\\v", v));
}

TEST_F(MiniRegTest, ReadsSeeAFileChangedByAnotherWriter) {
  ASSERT_TRUE(RegSetString(HKEY_CURRENT_USER, u"A\\v", u"one"));
  String text;
  // This read gives a cached copy the chance to form; without it the later read would prove
  // nothing about noticing the new file.
  ASSERT_TRUE(RegGetString(HKEY_CURRENT_USER, u"A\\v", text));
  // Another process rewrites the store by rename, as every writer does.
  const std::string file = ToUTF8(RegistryStoreFile(HKEY_CURRENT_USER));
  {
    std::ofstream out(file + ".tmp", std::ios::binary);
    // The data is t, w and a closing NUL as little-endian UTF-16, two bytes each, which reads back
    // as "tw".
    out << "TaskeloRegistry 1\nK A\nV 1 740077000000 v\n";
  }
  std::filesystem::rename(file + ".tmp", file);
  ASSERT_TRUE(RegGetString(HKEY_CURRENT_USER, u"A\\v", text));
  EXPECT_EQ(text, u"tw");
}

}  // namespace taskelo
