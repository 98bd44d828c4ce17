// Messages between running instances of the host programs: a request to close (quietly or by
// force) the instance that has a given project open, and a request to reload action packages.
//
// Each message has a name, registered once per process and given a number (from 0xC000, as
// registered window messages are); the number is what hosts compare. Between processes a
// message travels by name over per-user Unix-domain sockets: every instance that wants to hear
// them keeps a TInstanceMessageReceiver, which listens on its own socket in the per-user
// folder ($XDG_RUNTIME_DIR/taskelo5-instances, else taskelo5-instances-<uid> in the temporary
// folder; mode 0700, owned by the user, never a link). A broadcast connects to every socket
// there, the sender's own included, and waits for each receiver to handle the message, at most
// the time-out per receiver; a socket nobody listens on any more is removed.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "core/base/strings.h"

namespace taskelo {

// A message as a receiver sees it. WParam and LParam are 32 bits, as on the platform.
struct TZBInstanceMessage {
  std::uint32_t Msg = 0;
  std::uint32_t WParam = 0;
  std::uint32_t LParam = 0;
};

enum TZBCloseMessageType : std::uint8_t { zbNotCloseMessage, zbCloseNiceMessage, zbForceCloseMessage };

// The number of a message name in this process; a name registered again (letter case ignored)
// keeps its number.
std::uint32_t RegisterInstanceMessage(StringView name);

// "Taskelo5 Quiet Close Message", "Taskelo5 Force Close Message",
// "Taskelo5 Reload Packages Message"; registered at load.
extern const std::uint32_t WM_ZBCLOSENICELY;
extern const std::uint32_t WM_ZBFORCECLOSE;
extern const std::uint32_t WM_ZBRELOADPACKAGES;

// The ELF hash of the file name made absolute and lower-cased, over its UTF-16 units.
std::uint32_t ZBFileNameHash(const String& fileName);

// Asks every instance to close the project fileName: WParam = senderValue (lets the sender
// know its own message), LParam = ZBFileNameHash(fileName); 5000 ms per receiver. Returns how
// many receivers handled it.
int ZBSendBroadcastCloseRequest(const String& fileName, bool force, std::uint32_t senderValue);
// zbNotCloseMessage for any other message and for one carrying ownValue; else the kind of
// close message when its LParam is the hash of fileName, zbNotCloseMessage when it is not.
TZBCloseMessageType ZBCheckForCloseStavorRequest(const TZBInstanceMessage& message, const String& fileName,
                                                 std::uint32_t ownValue);
// Asks every instance to reload its packages (both parameters 0; 1500 ms per receiver).
int ZBSendReloadPackagesMessage();
bool ZBMessageIsPackageReloadRequest(const TZBInstanceMessage& message);

// Sends msg to every receiver of this user; returns how many handled it. Never raises: a
// missing or unsafe folder reaches nobody.
int BroadcastInstanceMessage(const TZBInstanceMessage& msg, std::uint32_t timeoutMs);

// The per-user folder of the receivers' sockets, created when missing. Raises EInOutError
// naming the folder when it cannot be made, or is a link, another user's, or open to others.
String InstanceMessageFolder();

// Listens for instance messages on a socket of its own and hands each registered message to
// the handler, on the receiver's thread, before the sender's wait ends. A host that must act on
// its main thread queues the work there (QueueOnMainThread). Messages from other users and
// malformed ones are dropped; an exception from the handler is swallowed.
class TInstanceMessageReceiver {
 public:
  using THandler = std::function<void(const TZBInstanceMessage&)>;
  // Raises EInOutError when the folder or the socket cannot be set up.
  explicit TInstanceMessageReceiver(THandler handler);
  // Stops listening and removes the socket.
  ~TInstanceMessageReceiver();
  TInstanceMessageReceiver(const TInstanceMessageReceiver&) = delete;
  TInstanceMessageReceiver& operator=(const TInstanceMessageReceiver&) = delete;

  const String& SocketName() const noexcept;

 private:
  class TImpl;
  std::unique_ptr<TImpl> FImpl;
};

}  // namespace taskelo
