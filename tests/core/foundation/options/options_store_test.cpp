/*
 * Tests the options store, which keeps typed settings in the sections of an ini file. A store
 * works on the section picked with SetKey or PushKey; reads and writes go to an in-memory image
 * shared by the stores of the same file, and Commit merges the changes into the file on disk.
 * Tests that want to see the disk read the file directly or call FreeSharedFiles first, since a
 * new store could otherwise be served from the image.
 */
#include "core/foundation/options/options_store.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <thread>

#include "../product_home.h"
#include "core/base/exceptions.h"
#include "core/base/secrets/ini_file.h"

namespace taskelo {
namespace {

using product_test::ProductHome;
using OptionsStoreTest = ProductHome;

// Defaults to the user's file. Stores made here are separate objects with their own current key,
// but those of one type share the file's image.
std::shared_ptr<TZBOptionsStore> NewStore(TZBOptionType type = ktUser) {
  return std::make_shared<TZBOptionsStore>(type);
}

TEST_F(OptionsStoreTest, TwoLineValueIsOneLineInTheFileAndReadsBackWithCRLF) {
  auto store = NewStore();
  store->SetKey(u"Group", false);
  store->WriteString(u"Text", u"first\r\nsecond");
  store->WriteString(u"After", u"x");
  store->Commit();
  const std::string file = Slurp(UserIni());
  EXPECT_NE(file.find("Text=first{[CRLF]}second"), std::string::npos) << file;
  EXPECT_EQ(store->ReadString(u"Text", u""), u"first\r\nsecond");

  // The token is read ignoring letter case.
  Spit(UserIni(), "[Group]\nText=a{[crlf]}b\n");
  // Spit changed only the disk; dropping the image makes the next store load the new text.
  TZBOptionsStore::FreeSharedFiles();
  auto fresh = NewStore();
  fresh->SetKey(u"Group", false);
  EXPECT_EQ(fresh->ReadString(u"Text", u""), u"a\r\nb");
}

// A lone CR or LF would split the value over two lines of the file and lose its tail.
TEST_F(OptionsStoreTest, LoneLineBreaksAreStoredAsTheTokenToo) {
  auto store = NewStore();
  store->SetKey(u"Group", false);
  // Each lone break becomes one token, and a token reads back as CR LF, so the value does not
  // return as written: a, LF, b, CR, c comes back with two CR LF pairs.
  store->WriteString(u"Text", u"a\nb\rc");
  store->WriteString(u"Next", u"kept");
  store->Commit();
  EXPECT_NE(Slurp(UserIni()).find("Text=a{[CRLF]}b{[CRLF]}c"), std::string::npos);
  TZBOptionsStore::FreeSharedFiles();
  auto fresh = NewStore();
  fresh->SetKey(u"Group", false);
  EXPECT_EQ(fresh->ReadString(u"Text", u""), u"a\r\nb\r\nc");
  EXPECT_EQ(fresh->ReadString(u"Next", u""), u"kept");
}

TEST_F(OptionsStoreTest, PushKeyNestsSectionsAndPopKeyReturns) {
  Spit(UserIni(), "[A_B]\nOld=1\n[A]\nKeep=1\n");
  auto store = NewStore();
  store->PushKey(u"A", false);  // no key yet: acts as SetKey
  EXPECT_EQ(store->CurrentKey(), u"A");
  // The pushed name is joined to the current one with an underscore, giving A_B, and true erases
  // that section, so Old is gone while [A] stays.
  store->PushKey(u"B", true);
  EXPECT_EQ(store->CurrentKey(), u"A_B");
  EXPECT_FALSE(store->ValueExists(u"Old"));
  store->WriteInteger(u"New", 2);
  // Leaving B restores A; popping once more leaves no key at all, and reads raise until SetKey or
  // PushKey picks one.
  store->PopKey();
  EXPECT_EQ(store->CurrentKey(), u"A");
  EXPECT_EQ(store->ReadInteger(u"Keep", 0), 1);
  store->PopKey();
  EXPECT_EQ(store->CurrentKey(), u"");
  try {
    store->ReadInteger(u"Keep", 0);
    FAIL() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), u"Key Name not set!");
  }
  store->SetKey(u"a_b", false);
  EXPECT_EQ(store->ReadInteger(u"NEW", 0), 2);
}

TEST_F(OptionsStoreTest, EveryReadAndWriteNeedsAKey) {
  auto store = NewStore();
  TStringList list;
  const std::vector<std::function<void()>> calls = {
      [&] { store->ReadBool(u"x", false); },       [&] { store->ReadDate(u"x", 0); },
      [&] { store->ReadDateTime(u"x", 0); },       [&] { store->ReadFloat(u"x", 0); },
      [&] { store->ReadInteger(u"x", 0); },        [&] { store->ReadString(u"x", u""); },
      [&] { store->ReadTime(u"x", 0); },           [&] { store->ReadCurrentSectionNames(&list); },
      [&] { store->ValueExists(u"x"); },           [&] { store->WriteBool(u"x", true); },
      [&] { store->WriteDate(u"x", 0); },          [&] { store->WriteDateTime(u"x", 0); },
      [&] { store->WriteFloat(u"x", 0); },         [&] { store->WriteInteger(u"x", 0); },
      [&] { store->WriteString(u"x", u""); },      [&] { store->WriteTime(u"x", 0); },
  };
  for (std::size_t i = 0; i < calls.size(); ++i) {
    // Each call is caught on its own, so one that raises nothing is reported by its index and the
    // rest still run.
    try {
      calls[i]();
      ADD_FAILURE() << "call " << i << " raised nothing";
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), u"Key Name not set!") << "call " << i;
    }
  }
  EXPECT_FALSE(store->IsModified());
  EXPECT_THROW(store->GetSectionNames(nullptr), EAssertionFailed);
  store->SetKey(u"S", false);
  EXPECT_THROW(store->ReadCurrentSectionNames(nullptr), EAssertionFailed);
}

TEST_F(OptionsStoreTest, MissingFolderIsCreatedReadsGiveDefaultsAndCommitCreatesTheFile) {
  ASSERT_FALSE(std::filesystem::exists(std::filesystem::path(UserIni()).parent_path()));
  auto store = NewStore();
  // The constructor makes the folder, but neither it nor the reads below make the file; that waits
  // for Commit.
  EXPECT_TRUE(std::filesystem::is_directory(std::filesystem::path(UserIni()).parent_path()));
  store->SetKey(u"G", false);
  EXPECT_EQ(store->ReadString(u"S", u"def"), u"def");
  EXPECT_EQ(store->ReadInteger(u"I", 7), 7);
  EXPECT_FALSE(std::filesystem::exists(UserIni()));
  store->WriteString(u"S", u"v");
  store->Commit();
  EXPECT_FALSE(store->IsModified());
  EXPECT_NE(Slurp(UserIni()).find("[G]"), std::string::npos);
}

TEST_F(OptionsStoreTest, WriteWithEmptyNameChangesNothingAndDestructionDoesNotCommit) {
  {
    auto store = NewStore();
    store->SetKey(u"G", false);
    store->WriteInteger(u"", 5);
    store->WriteString(u"", u"x");
    EXPECT_FALSE(store->IsModified());
    EXPECT_FALSE(store->ValueExists(u""));
  }
  // Holds because the two writes were ignored and nothing was pending; a store released with a
  // real change does write its file, as the next test shows.
  EXPECT_FALSE(std::filesystem::exists(UserIni()));
}

TEST_F(OptionsStoreTest, StoreReleasedWithoutCommitStillWritesTheFile) {
  {
    auto store = NewStore();
    store->SetKey(u"G", false);
    store->WriteInteger(u"Count", 3);
  }
  EXPECT_NE(Slurp(UserIni()).find("Count=3"), std::string::npos);
}

TEST_F(OptionsStoreTest, TypedValuesRoundTripAndBadTextGivesTheDefault) {
  auto store = NewStore();
  store->SetKey(u"Types", false);
  store->WriteBool(u"B", true);
  store->WriteInteger(u"I", -42);
  store->WriteFloat(u"F", 2.5);
  store->WriteDate(u"D", 45000.0);
  store->WriteTime(u"T", 0.75);
  store->WriteDateTime(u"DT", 45000.5);
  store->Commit();
  const std::string file = Slurp(UserIni());
  EXPECT_NE(file.find("B=1"), std::string::npos);
  EXPECT_NE(file.find("I=-42"), std::string::npos);
  EXPECT_NE(file.find("F=2.5"), std::string::npos);

  TZBOptionsStore::FreeSharedFiles();
  auto r = NewStore();
  r->SetKey(u"types", false);
  EXPECT_TRUE(r->ReadBool(u"b", false));
  EXPECT_EQ(r->ReadInteger(u"I", 0), -42);
  EXPECT_DOUBLE_EQ(r->ReadFloat(u"F", 0), 2.5);
  EXPECT_DOUBLE_EQ(r->ReadDate(u"D", 0), 45000.0);
  // Times are fractions of a day, 0.75 being 18:00, and pass through text in the file, so they are
  // compared with a small tolerance; the whole-day date must match exactly.
  EXPECT_NEAR(r->ReadTime(u"T", 0), 0.75, 1e-9);
  EXPECT_NEAR(r->ReadDateTime(u"DT", 0), 45000.5, 1e-9);

  r->SetKey(u"Bad", false);
  EXPECT_EQ(r->GetFilename(), FromUTF8(UserIni()));
  // This second store never commits: the first one sees the junk through the shared image. The
  // defaults asked for below are not zero, so a failed conversion that gave 0 would be noticed.
  auto w = NewStore();
  w->SetKey(u"Bad", false);
  for (const char16_t* name : {u"B", u"I", u"F", u"D", u"T", u"DT"}) w->WriteString(name, u"junk");
  EXPECT_TRUE(r->ReadBool(u"B", true));
  EXPECT_EQ(r->ReadInteger(u"I", 9), 9);
  EXPECT_DOUBLE_EQ(r->ReadFloat(u"F", 1.5), 1.5);
  EXPECT_DOUBLE_EQ(r->ReadDate(u"D", 3.0), 3.0);
  EXPECT_DOUBLE_EQ(r->ReadTime(u"T", 0.5), 0.5);
  EXPECT_DOUBLE_EQ(r->ReadDateTime(u"DT", 4.0), 4.0);
  EXPECT_EQ(r->ReadString(u"Missing", u"dflt"), u"dflt");
}

TEST_F(OptionsStoreTest, StoresOfOneFileShareItsImageAndTheMachineFileIsSeparate) {
  auto a = NewStore();
  auto b = NewStore();
  auto m = NewStore(ktMachine);
  EXPECT_EQ(a->GetOptionType(), ktUser);
  EXPECT_EQ(m->GetOptionType(), ktMachine);
  EXPECT_EQ(m->GetFilename(), FromUTF8(MachineIni()));
  a->SetKey(u"Shared", false);
  a->WriteString(u"V", u"1");
  b->SetKey(u"SHARED", false);
  EXPECT_EQ(b->ReadString(u"v", u""), u"1");
  EXPECT_TRUE(b->HasKey(u"shared"));
  EXPECT_FALSE(m->HasKey(u"Shared"));

  a->SetKey(u"Other", false);
  a->WriteBool(u"X", true);
  a->WriteBool(u"Y", false);
  TStringList names;
  b->GetSectionNames(&names);
  EXPECT_EQ(names.Count(), 2);
  // The list already holds two section names and must end with two value names, so the call
  // replaces the contents instead of adding to them.
  a->ReadCurrentSectionNames(&names);
  ASSERT_EQ(names.Count(), 2);
  EXPECT_EQ(names[0], u"X");
  EXPECT_EQ(names[1], u"Y");

  a->SetKey(u"Shared", true);  // erase
  EXPECT_FALSE(b->ValueExists(u"V"));
}

// Another process saving after this one loaded the file keeps its groups.
TEST_F(OptionsStoreTest, CommitKeepsGroupsAnotherProcessSavedMeanwhile) {
  auto store = NewStore();
  store->SetKey(u"Mine", true);
  store->WriteString(u"A", u"1");
  store->Commit();
  {
    // Goes straight to the disk, so the store's image knows nothing of these two values until the
    // next commit.
    TMemIniFile other(FromUTF8(UserIni()));  // the other process's save
    other.WriteString(u"Theirs", u"B", u"2");
    other.WriteString(u"Mine", u"Stale", u"x");
    other.UpdateFile();
  }
  store->SetKey(u"Mine", true);  // a group is rewritten whole
  store->WriteString(u"A", u"3");
  // Applies the erase and the write of Mine to the file as it is now: Stale goes, A becomes 3, and
  // Theirs is left as found.
  store->Commit();
  TMemIniFile disk(FromUTF8(UserIni()));
  EXPECT_EQ(disk.ReadString(u"Theirs", u"B", u""), u"2");
  EXPECT_EQ(disk.ReadString(u"Mine", u"A", u""), u"3");
  EXPECT_FALSE(disk.ValueExists(u"Mine", u"Stale"));
  EXPECT_EQ(store->ReadString(u"Stale", u"none"), u"none");
  store->SetKey(u"Theirs", false);
  EXPECT_EQ(store->ReadString(u"B", u""), u"2");  // the image now holds what was merged
}

// A line in Latin-1 that someone typed into the file survives a commit byte for byte.
TEST_F(OptionsStoreTest, CommitKeepsTheBytesOfLinesItDoesNotChange) {
  const std::string hand = "[Hand]\nnote=caf\xE9\n";
  Spit(UserIni(), hand);
  TZBOptionsStore::FreeSharedFiles();
  auto store = NewStore();
  store->SetKey(u"Mine", false);
  store->WriteString(u"A", u"1");
  store->Commit();
  // The new section follows after a blank line and takes the plain LF breaks the file already
  // uses.
  EXPECT_EQ(Slurp(UserIni()), hand + "\n[Mine]\nA=1\n");
}

TEST_F(OptionsStoreTest, UserFolderThatCannotBeCreatedRaisesAndTheMachineFolderDoesNot) {
  // A plain file where a folder is needed: nothing can be created below it, whatever the user's
  // rights.
  Spit(root_ + "/blocker", "file");
  Set("XDG_CONFIG_HOME", root_ + "/blocker/config");
  Set("XDG_CONFIG_DIRS", root_ + "/blocker/etc");
  EXPECT_THROW(NewStore(ktUser), EInOutError);
  auto machine = NewStore(ktMachine);
  machine->SetKey(u"G", false);
  EXPECT_EQ(machine->ReadInteger(u"I", 4), 4);
  machine->WriteInteger(u"I", 5);
  EXPECT_THROW(machine->Commit(), Exception);
  EXPECT_TRUE(machine->IsModified());
}

// Stores of one file on two threads: the shared image is locked, so no write is lost.
TEST_F(OptionsStoreTest, StoresOfOneFileMayBeUsedFromTwoThreads) {
  auto work = [](const char16_t* section) {
    auto store = NewStore();
    // Each thread has its own store and so its own current key; only the image is shared between
    // them.
    store->SetKey(section, true);
    for (int i = 0; i < 200; ++i) store->WriteInteger(u"V" + IntToStr(i), i);
    store->Commit();
  };
  std::thread a(work, u"One"), b(work, u"Two");
  a.join();
  b.join();
  // Reads the file, not the image: the second commit must not drop the section the first one
  // wrote.
  TMemIniFile disk(FromUTF8(UserIni()));
  TStringList keys;
  for (const char16_t* section : {u"One", u"Two"}) {
    disk.ReadSection(section, keys);
    EXPECT_EQ(keys.Count(), 200) << ToUTF8(section);
  }
}

}  // namespace
}  // namespace taskelo
