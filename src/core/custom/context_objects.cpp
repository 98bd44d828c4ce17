/*
 * Implements the variable list, mailbox and file reader that callers can use either directly or by
 * member name. In the by-name route GetIDsOfNames turns a name into a number, and Invoke switches
 * on that number, unpacks the arguments and calls the ordinary method. The two must agree: numbers
 * follow the order of the name list, so the list and the case labels have to be changed together.
 * The state of each object is guarded by its own lock, taken inside the ordinary methods and not
 * in Invoke.
 */
#include "core/custom/context_objects.h"

#include <sys/stat.h>

#include "core/custom/custom_environment.h"
#include "core/base/string_list.h"
#include "core/base/io/files.h"

namespace taskelo {

namespace {
// The id is 201 plus the position in the list, and case is ignored: with Count, Item, IndexOf, the
// name "item" gives 202. Inserting a name anywhere but at the end shifts the ids after it.
int FindName(const String& name, std::initializer_list<const char16_t*> names) {
  int id = 201;
  for (const char16_t* n : names) {
    if (SameText(name, n)) return id;
    ++id;
  }
  return DISPID_UNKNOWN;
}
}  // namespace

// Ignores case and returns the first match, or -1 when there is none.
int TextListIndexOf(const std::vector<String>& list, const String& text) {
  for (std::size_t i = 0; i < list.size(); ++i)
    if (SameText(list[i], text)) return static_cast<int>(i);
  return -1;
}

// Valid indexes run from 0 to size - 1; with three entries, both -1 and 3 raise. The result refers
// into the list, so a caller sharing the list must copy it before releasing its lock, as GetItem
// does by returning a value.
const String& TextListItem(const std::vector<String>& list, int index) {
  if (index < 0 || index >= static_cast<int>(list.size()))
    throw EListError(u"List index out of bounds (" + IntToStr(index) + u")");
  return list[static_cast<std::size_t>(index)];
}

// ---- variables list ----

int TVariablesList::GetCount() const {
  std::lock_guard<std::mutex> g(FLock);
  return static_cast<int>(FNames.size());
}

String TVariablesList::GetItem(int index) const {
  std::lock_guard<std::mutex> g(FLock);
  return TextListItem(FNames, index);
}

int TVariablesList::IndexOf(const String& name) const {
  std::lock_guard<std::mutex> g(FLock);
  return TextListIndexOf(FNames, name);
}

// Duplicates are not checked: a repeated name raises the count, and IndexOf keeps finding the
// first one.
void TVariablesList::AddName(const String& name) {
  std::lock_guard<std::mutex> g(FLock);
  FNames.push_back(name);
}

int TVariablesList::GetIDsOfNames(const String& name) { return FindName(name, {u"Count", u"Item", u"IndexOf"}); }

void TVariablesList::Invoke(int dispID, TDispatchFlags, std::vector<Variant>& args, Variant& result) {
  switch (dispID) {
    case 201: result = Variant(static_cast<std::int32_t>(GetCount())); return;
    // A missing argument becomes index -1, which raises the usual out-of-bounds error instead of
    // returning some item.
    case 202: result = Variant(GetItem(args.empty() ? -1 : args[0].AsInteger())); return;
    case 203: result = Variant(static_cast<std::int32_t>(IndexOf(ArgText(args, 0)))); return;
    default: throw EOleException(DISP_E_MEMBERNOTFOUND, {});
  }
}

// ---- mailbox ----

void TCustomActionMailbox::SetReceiver(TReceiver receiver) {
  std::lock_guard<std::mutex> g(FLock);
  FReceiver = std::move(receiver);
}

// The receiver is copied under the lock and called outside it, so it may itself send a message or
// change the receiver without deadlocking. With no receiver set, the message is dropped silently.
void TCustomActionMailbox::Send(const ICustomActionMessagePtr& message) {
  if (!message) throw EArgumentException(u"A mailbox message is missing");
  TReceiver receiver;
  {
    std::lock_guard<std::mutex> g(FLock);
    receiver = FReceiver;
  }
  if (receiver) receiver(message);
}

void TCustomActionMailbox::SendMessage(const String& name, const String& params) {
  auto message = std::make_shared<TZBCustomActionMessageImpl>(name);
  message->Set_Params(params);
  Send(message);
}

int TCustomActionMailbox::GetIDsOfNames(const String& name) { return FindName(name, {u"SendMessage", u"Send"}); }

void TCustomActionMailbox::Invoke(int dispID, TDispatchFlags, std::vector<Variant>& args, Variant&) {
  switch (dispID) {
    case 201: SendMessage(ArgText(args, 0), ArgText(args, 1)); return;
    case 202: {
      // A missing argument and an object without the message interface both end as null, and are
      // reported as an invalid argument before Send is reached.
      auto message = args.empty() ? nullptr
                                  : Supports<ICustomActionMessage>(args[0].AsObject());
      if (!message) throw EOleException(E_INVALIDARG, {});
      Send(message);
      return;
    }
    default: throw EOleException(DISP_E_MEMBERNOTFOUND, {});
  }
}

// ---- file reader ----

void TFileReaderImpl::Open(const String& fileName) {
  struct stat st {};
  // A file of exactly kMaxFileSize bytes is still accepted. When stat fails, the size check is
  // skipped and the outcome is left to LoadFromFile.
  if (::stat(ToUTF8(fileName).c_str(), &st) == 0 && static_cast<std::uint64_t>(st.st_size) > kMaxFileSize)
    throw EInOutError(u"File too large to read: " + fileName);
  TStringList lines;
  // Loading happens before the lock is taken and before the old lines are cleared, so a load that
  // raises leaves the previous content and position intact.
  lines.SetText(TFileReader::LoadFromFile(fileName));
  std::lock_guard<std::mutex> g(FLock);
  FLines.clear();
  for (int i = 0; i < lines.Count(); ++i) FLines.push_back(lines[i]);
  FNext = 0;
}

// Past the end this returns an empty string, the same as for a blank line; only Eof tells them
// apart.
String TFileReaderImpl::ReadLine() {
  std::lock_guard<std::mutex> g(FLock);
  return FNext < FLines.size() ? FLines[FNext++] : String();
}

bool TFileReaderImpl::Eof() const {
  std::lock_guard<std::mutex> g(FLock);
  // Also true when no lines are loaded, so a read loop on a closed reader ends at once.
  return FNext >= FLines.size();
}

// Returns only what has not been read yet and moves the position to the end. With lines a, b, c
// and one ReadLine done, the result is "b\r\nc", without a final line break.
String TFileReaderImpl::ReadAll() {
  std::lock_guard<std::mutex> g(FLock);
  String text;
  for (bool first = true; FNext < FLines.size(); ++FNext, first = false) {
    if (!first) text += u"\r\n";
    text += FLines[FNext];
  }
  return text;
}

void TFileReaderImpl::Close() {
  // No file is held open after Open returns, so closing only drops the lines and resets the
  // position.
  std::lock_guard<std::mutex> g(FLock);
  FLines.clear();
  FNext = 0;
}

// Counts all loaded lines, whether or not they have been read.
int TFileReaderImpl::GetLineCount() const {
  std::lock_guard<std::mutex> g(FLock);
  return static_cast<int>(FLines.size());
}

int TFileReaderImpl::GetIDsOfNames(const String& name) {
  return FindName(name, {u"Open", u"ReadLine", u"Eof", u"ReadAll", u"Close", u"LineCount"});
}

void TFileReaderImpl::Invoke(int dispID, TDispatchFlags, std::vector<Variant>& args, Variant& result) {
  switch (dispID) {
    case 201: Open(ArgText(args, 0)); return;
    case 202: result = Variant(ReadLine()); return;
    case 203: result = Variant(Eof()); return;
    case 204: result = Variant(ReadAll()); return;
    case 205: Close(); return;
    case 206: result = Variant(static_cast<std::int32_t>(GetLineCount())); return;
    default: throw EOleException(DISP_E_MEMBERNOTFOUND, {});
  }
}

}  // namespace taskelo
