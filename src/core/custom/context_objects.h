// Three more objects of the action-context server that custom code is handed: the list of
// variable names an action can see, the mailbox between an action's custom object and native
// code, and a reader of text files.
//
// Late-bound names (ASCII case ignored):
//   variables list  201 "Count", 202 "Item"(index), 203 "IndexOf"(name)
//   mailbox         201 "SendMessage"(name[, params]), 202 "Send"(message object)
//   file reader     201 "Open"(file), 202 "ReadLine", 203 "Eof", 204 "ReadAll", 205 "Close",
//                   206 "LineCount"
// Each object takes its own lock: output callbacks and run threads may share one.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "core/base/weak_reference.h"
#include "platform/com/dispatch.h"
#include "core/base/export.h"

namespace taskelo {
TASKELO_API_BEGIN

class ICustomActionMessage;
using ICustomActionMessagePtr = std::shared_ptr<ICustomActionMessage>;

// The lists of texts these objects keep: the first index of a text (ASCII case ignored; -1
// when absent), and the item at an index (EListError "List index out of bounds (n)" outside).
int TextListIndexOf(const std::vector<String>& list, const String& text);
const String& TextListItem(const std::vector<String>& list, int index);

// CoVariablesList: names in the order they were added.
class IVariablesList : public virtual IInterface {
 public:
  TASKELO_INTERFACE(IVariablesList)
  virtual int GetCount() const = 0;
  // Raises EListError "List index out of bounds (n)" outside 0 .. count - 1.
  virtual String GetItem(int index) const = 0;
  // -1 when absent (ASCII case ignored).
  virtual int IndexOf(const String& name) const = 0;
};
using IVariablesListPtr = std::shared_ptr<IVariablesList>;

class IVariablesListBuilder : public virtual IInterface {
 public:
  TASKELO_INTERFACE(IVariablesListBuilder)
  virtual void AddName(const String& name) = 0;
};

class TVariablesList : public TInterfacedObject,
                       public virtual IVariablesList,
                       public virtual IVariablesListBuilder,
                       public virtual IDispatch,
                       public virtual IDispatchMemberInfo {
 public:
  int GetCount() const override;
  String GetItem(int index) const override;
  int IndexOf(const String& name) const override;
  void AddName(const String& name) override;
  int GetIDsOfNames(const String& name) override;
  void Invoke(int dispID, TDispatchFlags flags, std::vector<Variant>& args, Variant& result) override;
  TDispMemberKind GetMemberKind(int dispID) override {
    return dispID == 201 ? TDispMemberKind::Property : TDispMemberKind::Method;
  }

 private:
  mutable std::mutex FLock;
  std::vector<String> FNames;  // guarded by FLock
};

// CoCustomActionMailbox: what an action's custom object posts reaches the receiver native code
// installed. Without a receiver a message is dropped (nobody listens).
class TCustomActionMailbox : public TInterfacedObject, public virtual IDispatch, public virtual IDispatchMemberInfo {
 public:
  using TReceiver = std::function<void(const ICustomActionMessagePtr&)>;
  void SetReceiver(TReceiver receiver);
  // Hands the message to the receiver, outside the mailbox's lock (it may post again).
  void Send(const ICustomActionMessagePtr& message);
  void SendMessage(const String& name, const String& params);
  int GetIDsOfNames(const String& name) override;
  void Invoke(int dispID, TDispatchFlags flags, std::vector<Variant>& args, Variant& result) override;
  TDispMemberKind GetMemberKind(int) override { return TDispMemberKind::Method; }

 private:
  std::mutex FLock;
  TReceiver FReceiver;  // guarded by FLock
};

// CoFileReaderImpl: reads a text file (encoding from its byte-order mark, UTF-8 otherwise) and
// hands it out line by line. Files above 64 MiB are refused rather than read into memory.
class IFileReader : public virtual IInterface {
 public:
  TASKELO_INTERFACE(IFileReader)
  // Raises the file's open error, or "File too large to read: <name>".
  virtual void Open(const String& fileName) = 0;
  // The next line; empty at the end.
  virtual String ReadLine() = 0;
  virtual bool Eof() const = 0;
  // The lines not read yet, joined by CR LF; the reader is at its end afterwards.
  virtual String ReadAll() = 0;
  virtual void Close() = 0;
  virtual int GetLineCount() const = 0;
};
using IFileReaderPtr = std::shared_ptr<IFileReader>;

class TFileReaderImpl : public TInterfacedObject,
                        public virtual IFileReader,
                        public virtual IDispatch,
                        public virtual IDispatchMemberInfo {
 public:
  static constexpr std::uint64_t kMaxFileSize = 64ull << 20;
  void Open(const String& fileName) override;
  String ReadLine() override;
  bool Eof() const override;
  String ReadAll() override;
  void Close() override;
  int GetLineCount() const override;
  int GetIDsOfNames(const String& name) override;
  void Invoke(int dispID, TDispatchFlags flags, std::vector<Variant>& args, Variant& result) override;
  TDispMemberKind GetMemberKind(int dispID) override {
    return dispID == 203 || dispID == 206 ? TDispMemberKind::Property : TDispMemberKind::Method;
  }

 private:
  mutable std::mutex FLock;
  std::vector<String> FLines;  // guarded by FLock
  std::size_t FNext = 0;       // guarded by FLock
};

TASKELO_API_END
}  // namespace taskelo
