/*
 * Passes small messages between processes of one user over Unix stream sockets, one socket file
 * per receiver in a private folder. A broadcast lists that folder, connects to each socket in
 * turn, sends one frame and counts the acknowledgements. On the other side a receiver thread
 * serves one connection at a time, calls the handler and then acknowledges. Message numbers are
 * valid only inside one process, so the frame carries the registered name and the receiver looks
 * up its own number for it. A receiving process must therefore have registered a name before it
 * can hear that message.
 */
#include "core/foundation/services/ipc.h"

#include <dirent.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "core/base/exceptions.h"
#include "core/base/sync.h"
#include "core/base/threads.h"
#include "core/base/io/path.h"

namespace taskelo {

namespace {

// Registered message names: numbers from 0xC000 in order of registration.
struct MessageTable {
  std::mutex lock;
  std::unordered_map<String, std::uint32_t, TextHash, TextEqual> numbers;  // guarded by lock
  // names[n - 0xC000] is the name of number n. Entries are only ever appended, so a number stays
  // valid once given out.
  std::vector<String> names;                                               // guarded by lock
};

// A function-local static, so that initialisers of namespace-scope constants, such as the WM_ZB
// ones below, find a constructed table whatever order they run in.
MessageTable& Table() {
  static MessageTable table;
  return table;
}

constexpr std::uint32_t kFirstMessage = 0xC000;
// The send timeouts apply to each receiver, not to the whole broadcast.
constexpr std::uint32_t kCloseTimeoutMs = 5000;
constexpr std::uint32_t kReloadTimeoutMs = 1500;
// How long a receiver waits for the rest of a message once a sender has connected.
constexpr int kReceiveTimeoutMs = 1000;
constexpr char kMagic[4] = {'T', 'Q', '5', 'M'};
constexpr std::uint8_t kAck = 0x06;
constexpr char kSocketSuffix[] = ".sock";

bool FindMessage(StringView name, std::uint32_t& number) {
  MessageTable& t = Table();
  std::lock_guard<std::mutex> hold(t.lock);
  auto it = t.numbers.find(String(name));
  if (it == t.numbers.end()) return false;
  number = it->second;
  return true;
}

// An empty result means the number is not registered here; BroadcastInstanceMessage then sends
// nothing.
String MessageName(std::uint32_t number) {
  MessageTable& t = Table();
  std::lock_guard<std::mutex> hold(t.lock);
  if (number < kFirstMessage || number - kFirstMessage >= t.names.size()) return String();
  return t.names[number - kFirstMessage];
}

// Low byte first whatever the machine's byte order: 0x0000C001 goes out as 01 C0 00 00. GetU32
// reverses this.
void PutU32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

std::uint32_t GetU32(const unsigned char* p) {
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

// 1500 ms becomes 1 s and 500000 us. The limit applies to each system call, which is why SendTo
// sets it again with the time left before it waits for the acknowledgement.
void SetTimeouts(int fd, std::uint64_t ms) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(ms / 1000);
  tv.tv_usec = static_cast<suseconds_t>((ms % 1000) * 1000);
  if (tv.tv_sec == 0 && tv.tv_usec == 0) tv.tv_usec = 1000;  // zero would mean "wait forever"
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

bool FillAddress(const std::string& path, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  // The path must leave room for a terminating zero, which the memset has already put there.
  if (path.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, path.data(), path.size());
  return true;
}

bool SendAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    // MSG_NOSIGNAL turns a vanished peer into an error return; without it SIGPIPE could end the
    // process. A send may take only part of the data, hence the loop.
    const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool RecvAll(int fd, unsigned char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::recv(fd, data, size, 0);
    if (n < 0 && errno == EINTR) continue;
    // Zero means the peer closed early, so a partly filled buffer counts as failure, as does a
    // timeout.
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Sends one framed message to one receiver and waits for its acknowledgement.
bool SendTo(const std::string& path, const std::string& frame, std::uint32_t timeoutMs) {
  sockaddr_un addr;
  if (!FillAddress(path, addr)) return false;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  // One deadline spans connecting, sending and waiting: with 5000 ms allowed and 1200 ms spent on
  // the first two, 3800 ms remain for the acknowledgement.
  const std::uint64_t deadline = MonotonicMs() + timeoutMs;
  SetTimeouts(fd, timeoutMs);
  bool handled = false;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    // Nobody listens any more: the instance ended without removing its socket.
    struct stat st{};
    // errno is tested first because lstat may overwrite it. Other connection failures, such as a
    // timeout, leave the file alone, since its owner may still be running.
    if (errno == ECONNREFUSED && ::lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) ::unlink(path.c_str());
  } else if (SendAll(fd, frame.data(), frame.size())) {
    const std::uint64_t now = MonotonicMs();
    if (now < deadline) {
      SetTimeouts(fd, deadline - now);
      unsigned char ack = 0;
      handled = RecvAll(fd, &ack, 1) && ack == kAck;
    }
  }
  ::close(fd);
  return handled;
}

}  // namespace

std::uint32_t RegisterInstanceMessage(StringView name) {
  MessageTable& t = Table();
  std::lock_guard<std::mutex> hold(t.lock);
  auto [it, added] = t.numbers.try_emplace(String(name), 0);
  if (added) {
    // Uses the size before the name is appended, so the third name registered gets 0xC002. A known
    // name keeps its first number.
    it->second = kFirstMessage + static_cast<std::uint32_t>(t.names.size());
    t.names.emplace_back(name);
  }
  return it->second;
}

const std::uint32_t WM_ZBCLOSENICELY = RegisterInstanceMessage(u"Taskelo5 Quiet Close Message");
const std::uint32_t WM_ZBFORCECLOSE = RegisterInstanceMessage(u"Taskelo5 Force Close Message");
const std::uint32_t WM_ZBRELOADPACKAGES = RegisterInstanceMessage(u"Taskelo5 Reload Packages Message");

std::uint32_t ZBFileNameHash(const String& fileName) {
  // Expanding and lower-casing first makes different spellings of one path hash alike; a relative
  // name depends on the current directory of the calling process.
  const String name = AnsiLowerCase(TPathUtils::ExpandRelativePath(fileName, GetCurrentDir()));
  std::uint32_t h = 0;
  for (char16_t unit : name) {
    h = (h << 4) + unit;
    // The top four bits are folded into bits 4 to 7 and then cleared. h thus stays below 2^28 and
    // the next shift by four loses no bits.
    const std::uint32_t top = h & 0xF0000000u;
    if (top != 0) {
      h ^= top >> 24;
      h &= ~top;
    }
  }
  return h;
}

int ZBSendBroadcastCloseRequest(const String& fileName, bool force, std::uint32_t senderValue) {
  TZBInstanceMessage msg;
  msg.Msg = force ? WM_ZBFORCECLOSE : WM_ZBCLOSENICELY;
  // Lets the sender's own receiver, which is also reached by the broadcast, recognise the request;
  // ZBCheckForCloseStavorRequest must get the same value as ownValue there.
  msg.WParam = senderValue;
  msg.LParam = ZBFileNameHash(fileName);
  // The count covers every receiver that acknowledged, including those that have another file open
  // and ignored the request.
  return BroadcastInstanceMessage(msg, kCloseTimeoutMs);
}

TZBCloseMessageType ZBCheckForCloseStavorRequest(const TZBInstanceMessage& message, const String& fileName,
                                                 std::uint32_t ownValue) {
  const bool nice = message.Msg == WM_ZBCLOSENICELY;
  if ((!nice && message.Msg != WM_ZBFORCECLOSE) || message.WParam == ownValue) return zbNotCloseMessage;
  if (message.LParam != ZBFileNameHash(fileName)) return zbNotCloseMessage;
  return nice ? zbCloseNiceMessage : zbForceCloseMessage;
}

int ZBSendReloadPackagesMessage() {
  TZBInstanceMessage msg;
  msg.Msg = WM_ZBRELOADPACKAGES;
  return BroadcastInstanceMessage(msg, kReloadTimeoutMs);
}

bool ZBMessageIsPackageReloadRequest(const TZBInstanceMessage& message) {
  return message.Msg == WM_ZBRELOADPACKAGES;
}

String InstanceMessageFolder() {
  const String runtime = GetEnvironmentVariable(u"XDG_RUNTIME_DIR");
  String folder;
  // Only an absolute, existing runtime folder is used. The temporary folder can be shared between
  // users, so there the user id becomes part of the name.
  if (!runtime.empty() && runtime[0] == u'/' && TPathUtils::DirectoryExists(runtime))
    folder = IncludeTrailingPathDelimiter(runtime) + u"taskelo5-instances";
  else
    folder = IncludeTrailingPathDelimiter(TPathUtils::GetTemporaryPath()) + u"taskelo5-instances-" +
             IntToStr(::geteuid());
  const std::string path = ToUTF8(folder);
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
    throw EInOutError(u"Cannot create the instance message folder " + folder + u": " +
                      FromUTF8(std::strerror(errno)));
  struct stat st{};
  // lstat does not follow links, so a symbolic link in the folder's place fails the directory test
  // below. The mask 077 rejects any access for group or others: mode 0750 leaves 050.
  if (::lstat(path.c_str(), &st) != 0)
    throw EInOutError(u"Cannot read the instance message folder " + folder + u": " + FromUTF8(std::strerror(errno)));
  // Anyone who could write here could hear or fake another instance's messages.
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0)
    throw EInOutError(u"The instance message folder " + folder +
                      u" is not a private folder of this user (it must be a folder with mode 0700)");
  return folder;
}

int BroadcastInstanceMessage(const TZBInstanceMessage& msg, std::uint32_t timeoutMs) {
  const std::string name = ToUTF8(MessageName(msg.Msg));
  // The frame stores the name's length in one byte.
  if (name.empty() || name.size() > 255) return 0;
  std::string folder;
  try {
    folder = ToUTF8(IncludeTrailingPathDelimiter(InstanceMessageFolder()));
  } catch (...) {
    // Without a usable folder nobody can be reached, so the caller gets the same answer as when no
    // instance runs.
    return 0;
  }
  // Frame layout: 4 magic bytes, 1 length byte, the UTF-8 name, then WParam and LParam of 4 bytes
  // each. A 28-byte name gives 41 bytes.
  std::string frame(kMagic, sizeof kMagic);
  frame.push_back(static_cast<char>(name.size()));
  frame += name;
  PutU32(frame, msg.WParam);
  PutU32(frame, msg.LParam);

  // The paths are collected before anything is sent, because SendTo may delete dead sockets from
  // the folder being read.
  std::vector<std::string> sockets;
  if (DIR* dir = ::opendir(folder.c_str())) {
    while (dirent* e = ::readdir(dir)) {
      const std::string entry = e->d_name;
      const std::size_t suffix = sizeof kSocketSuffix - 1;
      if (entry.size() > suffix && entry.compare(entry.size() - suffix, suffix, kSocketSuffix) == 0)
        sockets.push_back(folder + entry);
    }
    ::closedir(dir);
  }
  int handled = 0;
  // Receivers are asked one after another, so three that hang can hold a 5000 ms broadcast for
  // about 15 s.
  for (const std::string& path : sockets)
    if (SendTo(path, frame, timeoutMs)) ++handled;
  return handled;
}

// --- Receiver ---

class TInstanceMessageReceiver::TImpl : public TThread {
 public:
  TImpl(THandler handler, int fd, String socketName)
      : TThread(u"InstanceMessages"), FHandler(std::move(handler)), FFd(fd), FSocketName(std::move(socketName)) {}

  ~TImpl() override {
    Terminate();
    FStop.SetEvent();
    // The thread must have ended before the descriptor is closed and the members it uses are
    // destroyed. A handler still running is waited for.
    if (Started()) WaitFor();
    ::close(FFd);
    ::unlink(ToUTF8(FSocketName).c_str());
  }

  const String& SocketName() const noexcept { return FSocketName; }

 protected:
  void Execute() override {
    while (!Terminated()) {
      // Waits without a time limit; FStop is polled as well so that the destructor can wake the
      // thread.
      pollfd fds[2] = {{FFd, POLLIN, 0}, {FStop.Handle(), POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      // Stopping comes before a waiting connection, which then goes unanswered.
      if (fds[1].revents != 0) return;
      if ((fds[0].revents & POLLIN) == 0) continue;
      const int conn = ::accept4(FFd, nullptr, nullptr, SOCK_CLOEXEC);
      if (conn < 0) continue;
      Serve(conn);
      ::close(conn);
    }
  }

 private:
  void Serve(int conn) {
    ucred cred{};
    socklen_t len = sizeof cred;
    // The kernel supplies the peer's user id. Each early return here closes the connection without
    // an acknowledgement, so the sender does not count this receiver.
    if (::getsockopt(conn, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != ::geteuid()) return;
    // Connections are served on a single thread, so a silent sender must not hold it for long.
    SetTimeouts(conn, kReceiveTimeoutMs);
    unsigned char head[5];
    if (!RecvAll(conn, head, sizeof head) || std::memcmp(head, kMagic, sizeof kMagic) != 0 || head[4] == 0) return;
    // The name plus two 4-byte values: a length byte of 28 gives 36 bytes.
    std::vector<unsigned char> body(head[4] + 8u);
    if (!RecvAll(conn, body.data(), body.size())) return;
    const String name = FromUTF8(std::string_view(reinterpret_cast<const char*>(body.data()), head[4]));
    TZBInstanceMessage msg;
    // Only names this process registered mean anything here; others are acknowledged and dropped.
    if (FindMessage(name, msg.Msg)) {
      msg.WParam = GetU32(body.data() + head[4]);
      msg.LParam = GetU32(body.data() + head[4] + 4);
      try {
        // Runs on the receiver thread while the sender waits, so a slow handler uses up the
        // sender's timeout and delays the next message.
        FHandler(msg);
      } catch (...) {
        // The sender only waits for the message to be handled; a failing handler must not
        // stop this instance from hearing the next one.
      }
    }
    const char ack = static_cast<char>(kAck);
    SendAll(conn, &ack, 1);
  }

  const THandler FHandler;
  const int FFd;
  const String FSocketName;
  TEvent FStop{true, false};
};

TInstanceMessageReceiver::TInstanceMessageReceiver(THandler handler) {
  // Keeps several receivers in one process apart: process 1234 gets 1234-0.sock, then 1234-1.sock.
  static std::atomic<unsigned> counter{0};
  const String name = IncludeTrailingPathDelimiter(InstanceMessageFolder()) + IntToStr(::getpid()) + u"-" +
                      IntToStr(counter.fetch_add(1)) + u".sock";
  const std::string path = ToUTF8(name);
  sockaddr_un addr;
  if (!FillAddress(path, addr)) throw EInOutError(u"The instance message socket name is too long: " + name);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw EInOutError(u"Cannot create the instance message socket: " + FromUTF8(std::strerror(errno)));
  ::unlink(path.c_str());  // a socket left by an earlier process with the same id
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 16) != 0) {
    // Saved because close and unlink may change errno before the message is built.
    const int err = errno;
    ::close(fd);
    ::unlink(path.c_str());
    throw EInOutError(u"Cannot listen on the instance message socket " + name + u": " + FromUTF8(std::strerror(err)));
  }
  // From here TImpl owns the descriptor and the socket file. It is started only once fully
  // constructed, since the thread runs its virtual Execute.
  FImpl = std::make_unique<TImpl>(std::move(handler), fd, name);
  FImpl->Start();
}

TInstanceMessageReceiver::~TInstanceMessageReceiver() = default;

const String& TInstanceMessageReceiver::SocketName() const noexcept { return FImpl->SocketName(); }

}  // namespace taskelo
