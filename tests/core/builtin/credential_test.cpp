// The per-user credential store and its three actions, in a temporary store folder.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>

#include "builtin_fixture.h"
#include "core/builtin/credential_actions.h"
#include "core/base/exceptions.h"
#include "platform/credentials/credential_manager.h"

namespace taskelo {
namespace {

using namespace test_support;

// Points the store at a fresh folder through an environment variable, which has to be set before a
// test first touches the store. The variable holds for the whole process, so TearDown takes it
// away again before other tests run.
class CredentialStore : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/taskelo_cred_XXXXXX";
    dir_ = mkdtemp(tmpl);
    setenv("TASKELO_CREDENTIAL_DIR", dir_.c_str(), 1);
  }
  void TearDown() override { unsetenv("TASKELO_CREDENTIAL_DIR"); }
  // A missing file gives -1, which can't be mistaken for a mode. The mask drops the file type bits
  // that st_mode also carries.
  int Mode(const std::string& name) {
    struct stat st{};
    if (stat((dir_ + "/" + name).c_str(), &st) != 0) return -1;
    return st.st_mode & 0777;
  }
  std::string dir_;
};

// The type is part of the lookup: the same name asked for as a domain password finds nothing.
// ToString must not give the secret away.
TEST_F(CredentialStore, RoundTripAndFileModes) {
  TCredentialManager::WriteCredential(u"app", u"me", u"pa\u00dfword", u"", cpLocalMachine);
  auto c = TCredentialManager::ReadCredential(u"app");
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->GetUserName(), u"me");
  EXPECT_EQ(c->GetSecret(), u"pa\u00dfword");
  EXPECT_EQ(c->ToString().find(u"pa\u00dfword"), String::npos);
  EXPECT_EQ(TCredentialManager::ReadCredential(u"app", ctDomainPassword), nullptr);
  EXPECT_EQ(Mode("credentials.dat"), 0600);
  EXPECT_EQ(Mode("credentials.key"), 0600);
  // Replaced, not added.
  TCredentialManager::WriteCredential(u"app", u"you", u"other", u"", cpLocalMachine);
  EXPECT_EQ(TCredentialManager::ReadCredential(u"app")->GetUserName(), u"you");
}

// The limit counts bytes, and a UTF-16 unit takes two: 1280 units are exactly 2560 bytes and pass,
// 1281 make 2562 and are refused. FAIL is reached only when the call did not throw.
TEST_F(CredentialStore, Limits) {
  EXPECT_NO_THROW(TCredentialManager::WriteCredential(u"a", u"u", String(1280, u'x'), u"", cpLocalMachine));
  EXPECT_EQ(TCredentialManager::ReadCredential(u"a")->GetSecret().size(), 1280u);
  try {
    TCredentialManager::WriteCredential(u"a", u"u", String(1281, u'x'), u"", cpLocalMachine);
    FAIL();
  } catch (const EArgumentOutOfRangeException& e) {
    EXPECT_EQ(e.Message(), u"The secret message has exceeded 2560 bytes.");
  }
  try {
    TCredentialManager::DeleteCredential(u"missing");
    FAIL();
  } catch (const EOSError& e) {
    EXPECT_EQ(e.Message(), u"Element not found.");
  }
}

// The steps build on each other: the credential written first is read, then deleted, and the later
// delete and read must fail for want of it. Clearing the context in between ties each error line
// to the run just made.
TEST_F(CredentialStore, Actions) {
  TBuiltinTree t;
  t.AddVariable(u"U", u"");
  t.AddVariable(u"S", u"");
  auto write = std::make_shared<TWindowsCredentialWriteAction>();
  write->Application = u"svc";
  write->UserName = u"bob";
  write->Secret = u"hunter2";
  EXPECT_TRUE(t.Run(write));
  EXPECT_TRUE(Contains(t.ctx->Lines(), u"Success: Wrote credentials for [svc] to credential manager"));

  auto read = std::make_shared<TWindowsCredentialReadAction>();
  read->Application = u"svc";
  read->UserNameVariable = u"U";
  read->SecretVariable = u"S";
  EXPECT_TRUE(t.Run(read));
  EXPECT_EQ(t.Value(u"U").AsString(), u"bob");
  EXPECT_EQ(t.Value(u"S").AsString(), u"hunter2");

  auto del = std::make_shared<TWindowsCredentialDeleteAction>();
  del->Application = u"svc";
  EXPECT_TRUE(t.Run(del));
  t.ctx->Clear();
  EXPECT_FALSE(t.Run(del));
  EXPECT_TRUE(Contains(t.ctx->Lines(), u"Error: Element not found."));
  t.ctx->Clear();
  EXPECT_FALSE(t.Run(read));
  EXPECT_TRUE(Contains(t.ctx->Lines(), u"Error: Credential not found : svc"));

  // The credential is gone by now as well, yet the undefined variable is still reported.
  read->UserNameVariable = u"UNDEFINED";
  t.ctx->Clear();
  EXPECT_FALSE(t.Run(read));
  EXPECT_TRUE(Contains(t.ctx->Lines(), u"Error: Variable not defined : UNDEFINED"));
}

}  // namespace
}  // namespace taskelo
