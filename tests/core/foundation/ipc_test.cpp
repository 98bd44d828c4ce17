/*
 * Checks messages between running instances: file-name hashing, message numbers, close-request
 * matching, and delivery over Unix sockets. Each receiver owns a socket in a per-user folder; a
 * broadcast goes to the sockets found there and returns how many receivers it reached. A close
 * request carries the sender's number in WParam and the hash of the file name in LParam, which the
 * receiving side compares with its own. The socket tests run under the root_ folder of their
 * fixture.
 */
#include "core/foundation/services/ipc.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <mutex>
#include <vector>

#include "core/base/exceptions.h"
#include "core/base/io/path.h"
#include "product_home.h"

namespace taskelo {
namespace {

using product_test::ProductHome;
using InstanceMessageTest = ProductHome;

// What one receiver heard; the broadcast returns only after the handler ran.
struct Heard {
  // The handler runs while the test thread is waiting in the broadcast, so both sides take this
  // lock.
  std::mutex lock;
  std::vector<TZBInstanceMessage> messages;
  // The handler keeps a pointer to this object, so a Heard must be declared before its receiver
  // and thus outlive it.
  TInstanceMessageReceiver::THandler Handler() {
    return [this](const TZBInstanceMessage& m) {
      std::lock_guard<std::mutex> hold(lock);
      messages.push_back(m);
    };
  }
  // Moves the list out, so the next call returns only what arrived since.
  std::vector<TZBInstanceMessage> Take() {
    std::lock_guard<std::mutex> hold(lock);
    return std::move(messages);
  }
};

TEST(FileNameHashTest, IsTheElfHashOfTheAbsoluteLowerCasedName) {
  // A single character hashes to its own code, here 0x2F for the slash; a further character would
  // shift that left by four bits before being added.
  EXPECT_EQ(ZBFileNameHash(u"/"), 0x2Fu);
  EXPECT_EQ(ZBFileNameHash(u"/tmp/project.qxp5"), 0x0C3A7BB5u);
  EXPECT_EQ(ZBFileNameHash(u"/a/b/c/d/e/f/g/h/long-name.qxp5"), 0x02982E65u);  // top bits folded
  const String cwd = GetCurrentDir();
  // Letter case and ".." steps are settled before hashing, so both spellings give the same number.
  for (const String& same : {String(u"/TMP/Project.QXP5"), String(u"/tmp/x/../project.qxp5")})
    EXPECT_EQ(ZBFileNameHash(same), 0x0C3A7BB5u) << ToUTF8(same);
  // A relative name is completed with the current folder first.
  EXPECT_EQ(ZBFileNameHash(u"Rel.qxp5"), ZBFileNameHash(cwd + u"/rel.qxp5"));
}

TEST(InstanceMessageNamesTest, AreRegisteredOncePerName) {
  // Registered numbers start at 0xC000. The last test sends 0x1234, which lies below, and expects
  // no delivery.
  EXPECT_GE(WM_ZBCLOSENICELY, 0xC000u);
  EXPECT_NE(WM_ZBCLOSENICELY, WM_ZBFORCECLOSE);
  EXPECT_NE(WM_ZBFORCECLOSE, WM_ZBRELOADPACKAGES);
  EXPECT_EQ(RegisterInstanceMessage(u"taskelo5 force close message"), WM_ZBFORCECLOSE);
  const std::uint32_t mine = RegisterInstanceMessage(u"Some Test Message");
  EXPECT_EQ(RegisterInstanceMessage(u"SOME TEST MESSAGE"), mine);
}

TEST(CloseRequestCheckTest, TellsWhetherAMessageAsksThisInstanceToClose) {
  const String own = u"/work/own.qxp5";
  const std::uint32_t h = ZBFileNameHash(own);
  struct Case {
    std::uint32_t msg, wparam, lparam;
    TZBCloseMessageType expected;
  } cases[] = {
      {WM_ZBFORCECLOSE, 7, h, zbForceCloseMessage},
      {WM_ZBCLOSENICELY, 7, h, zbCloseNiceMessage},
      {WM_ZBFORCECLOSE, 7, ZBFileNameHash(u"/work/other.qxp5"), zbNotCloseMessage},
      {WM_ZBCLOSENICELY, 42, h, zbNotCloseMessage},  // our own message come back
      {WM_ZBRELOADPACKAGES, 7, h, zbNotCloseMessage},
  };
  // With 42 as our own number, a close request counts only if its hash is that of our file and its
  // WParam is not 42.
  for (const Case& c : cases)
    EXPECT_EQ(ZBCheckForCloseStavorRequest({c.msg, c.wparam, c.lparam}, own, 42), c.expected) << c.msg;
  // A reload request is known by its number alone; the parameters play no part.
  EXPECT_TRUE(ZBMessageIsPackageReloadRequest({WM_ZBRELOADPACKAGES, 0, 0}));
  EXPECT_FALSE(ZBMessageIsPackageReloadRequest({WM_ZBFORCECLOSE, 0, 0}));
}

TEST_F(InstanceMessageTest, CloseRequestReachesEveryReceiverWithItsParameters) {
  Heard first, second;
  TInstanceMessageReceiver a(first.Handler());
  TInstanceMessageReceiver b(second.Handler());
  EXPECT_EQ(ToUTF8(ExtractFilePath(a.SocketName())), root_ + "/run/taskelo5-instances/");
  // Sent with a capital P but matched below in lower case, which works because the hash ignores
  // case.
  EXPECT_EQ(ZBSendBroadcastCloseRequest(u"/p/Project.qxp5", true, 1234), 2);
  for (Heard* h : {&first, &second}) {
    auto got = h->Take();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].Msg, WM_ZBFORCECLOSE);
    EXPECT_EQ(got[0].WParam, 1234u);
    EXPECT_EQ(ZBCheckForCloseStavorRequest(got[0], u"/p/project.qxp5", 99), zbForceCloseMessage);
    EXPECT_EQ(ZBCheckForCloseStavorRequest(got[0], u"/p/project.qxp5", 1234), zbNotCloseMessage);
  }
  EXPECT_EQ(ZBSendReloadPackagesMessage(), 2);
  // The list was emptied by the earlier Take, so one entry means just the reload message.
  auto got = first.Take();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_TRUE(ZBMessageIsPackageReloadRequest(got[0]));
  EXPECT_EQ(got[0].WParam, 0u);
  EXPECT_EQ(got[0].LParam, 0u);
}

TEST_F(InstanceMessageTest, WithoutRuntimeFolderThePrivateTemporaryFolderIsUsed) {
  // An empty value counts as no runtime folder. The fallback carries the user number in its name,
  // which keeps users apart in a shared temporary folder.
  Set("XDG_RUNTIME_DIR", "");
  Heard heard;
  TInstanceMessageReceiver r(heard.Handler());
  const std::string folder = root_ + "/tmp/taskelo5-instances-" + std::to_string(::geteuid());
  EXPECT_EQ(ToUTF8(ExtractFileDir(r.SocketName())), folder);
  struct stat st{};
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  // Only the owner may enter the folder.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(ZBSendReloadPackagesMessage(), 1);
}

TEST_F(InstanceMessageTest, SocketsNobodyListensOnAreRemovedAndAReceiverRemovesItsOwn) {
  String name;
  {
    Heard heard;
    TInstanceMessageReceiver r(heard.Handler());
    name = r.SocketName();
    EXPECT_TRUE(std::filesystem::exists(ToUTF8(name)));
  }
  EXPECT_FALSE(std::filesystem::exists(ToUTF8(name)));

  // An instance that died left its socket behind.
  const std::string stale = ToUTF8(InstanceMessageFolder()) + "/999999-0.sock";
  // Binding creates the socket file and closing the descriptor leaves it there. With nobody
  // listening, a connection is refused, which marks the file as stale.
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // Copying one byte less than the field holds keeps the zero at its end.
  std::strncpy(addr.sun_path, stale.c_str(), sizeof addr.sun_path - 1);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ::close(fd);
  EXPECT_EQ(ZBSendReloadPackagesMessage(), 0);
  EXPECT_FALSE(std::filesystem::exists(stale));
}

TEST_F(InstanceMessageTest, FolderOpenToOthersIsRefused) {
  const std::string folder = root_ + "/run/taskelo5-instances";
  // The mode is set separately because the process umask may remove bits when the folder is
  // created.
  std::filesystem::create_directories(folder);
  ::chmod(folder.c_str(), 0777);
  try {
    TInstanceMessageReceiver r([](const TZBInstanceMessage&) {});
    FAIL() << "no exception";
  } catch (const EInOutError& e) {
    EXPECT_NE(ToUTF8(e.Message()).find(folder), std::string::npos);
  }
  // The sending side reports zero receivers instead of raising.
  EXPECT_EQ(ZBSendReloadPackagesMessage(), 0);
}

TEST_F(InstanceMessageTest, UnregisteredMessagesAreNotSentAndHandlerErrorsAreContained) {
  EXPECT_EQ(BroadcastInstanceMessage({0x1234, 0, 0}, 100), 0);
  int calls = 0;
  // The exception must not end the receiver: the second broadcast still reaches it. A plain int
  // will do for the count, as the broadcast returns after the handler ran.
  TInstanceMessageReceiver r([&calls](const TZBInstanceMessage&) {
    ++calls;
    throw Exception(u"handler failed");
  });
  EXPECT_EQ(ZBSendReloadPackagesMessage(), 1);
  EXPECT_EQ(ZBSendReloadPackagesMessage(), 1);
  EXPECT_EQ(calls, 2);
}

}  // namespace
}  // namespace taskelo
