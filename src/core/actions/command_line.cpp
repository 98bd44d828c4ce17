/*
 * Builds the argument text of an external program from an ordered list of shared argument objects.
 * Callers append, insert or remove arguments by object or by name; rendering then joins their
 * texts, in clear for the process or with passwords masked for the log. The lookups report a
 * missing reference as -1, and the insert and remove methods built on them then leave the list
 * untouched.
 */
#include "core/actions/command_line.h"

#include "core/foundation/metadata/class_info.h"
#include "core/base/text/string_utils.h"
#include "platform/process/child_process.h"

namespace taskelo {

namespace {
// The mask has a fixed length, so the log doesn't show how long the password is.
const String kMask = u"****";
}

String QuoteArgumentText(const String& text, TQuoted quoted) {
  switch (quoted) {
    case qtNone:
      return text;
    case qtSingle:
      return QuoteString(text);
    case qtDouble:
      return DoubleQuoteString(text);
    case qtAutoSingle:
      return QuoteString(text, true);
    case qtAutoDouble:
      return DoubleQuoteString(text, true);
  }
  // Reached only by a value outside the enum, which is treated like qtNone.
  return text;
}

String TArgument::Render(bool masked) const {
  const bool mask = masked && FPassword;
  if (!FValue.empty()) {
    // Name "/p", name separator ":", value "abc" and qtNone give "/p:abc", or "/p:****" when
    // masked. An empty name drops the name separator as well.
    String r = FName;
    if (!FName.empty()) r += FNameSep;
    r += QuoteArgumentText(mask ? kMask : FValue, FQuoted);
    return r;
  }
  // The name itself may be the secret (an argument such as "-pSECRET").
  String r = mask ? kMask : FName;
  // Only an argument without a value can have its name quoted; in the branch above the quoting
  // rule covers the value alone.
  if (FQuoteName) r = QuoteArgumentText(r, FQuoted);
  return r;
}

// The builder's default separators are copied in at creation, so changing the defaults later
// affects new arguments only.
IArgumentPtr TCommandLine::NewArgument(const String& name, const String& value, TQuoted quoted, bool password) const {
  auto arg = std::make_shared<TArgument>(name, value, password);
  arg->SetNameSep(FDefValueSep);
  arg->SetQuoted(quoted);
  arg->SetSep(FDefArgSep);
  return arg;
}

IArgumentPtr TCommandLine::AddArgument(const String& name, const String& value, TQuoted quoted) {
  FArgs.push_back(NewArgument(name, value, quoted, false));
  return FArgs.back();
}

IArgumentPtr TCommandLine::AddPasswordArgument(const String& name, const String& value, TQuoted quoted) {
  FArgs.push_back(NewArgument(name, value, quoted, true));
  return FArgs.back();
}

// Compares object identity: an argument with equal text but a different object isn't found.
int TCommandLine::IndexOf(const IArgumentPtr& arg) const {
  if (!arg) return -1;
  for (std::size_t i = 0; i < FArgs.size(); ++i)
    if (FArgs[i] == arg) return static_cast<int>(i);
  return -1;
}

// Names may repeat, and the first match wins. RemoveArgument2 therefore takes out one argument per
// call, not all of that name.
int TCommandLine::IndexOfName(const String& name) const {
  for (std::size_t i = 0; i < FArgs.size(); ++i)
    if (FArgs[i]->GetName() == name) return static_cast<int>(i);
  return -1;
}

void TCommandLine::RemoveArgument(const IArgumentPtr& arg) {
  const int i = IndexOf(arg);
  if (i >= 0) FArgs.erase(FArgs.begin() + i);
}

void TCommandLine::RemoveArgument2(const String& argName) {
  const int i = IndexOfName(argName);
  if (i >= 0) FArgs.erase(FArgs.begin() + i);
}

IArgumentPtr TCommandLine::GetArgument(int index) const {
  if (index < 0 || index >= GetCount()) return nullptr;
  return FArgs[static_cast<std::size_t>(index)];
}

IArgumentPtr TCommandLine::GetArgumentByName(const String& name) const {
  const int i = IndexOfName(name);
  return i < 0 ? nullptr : FArgs[static_cast<std::size_t>(i)];
}

// A negative index is the callers' "reference not found" and creates nothing. An index equal to
// the count is valid and appends, as happens after the last argument.
IArgumentPtr TCommandLine::AddAt(int index, const String& name, const String& value, TQuoted quoted) {
  if (index < 0) return nullptr;
  auto arg = NewArgument(name, value, quoted, false);
  FArgs.insert(FArgs.begin() + index, arg);
  return arg;
}

IArgumentPtr TCommandLine::AddArgumentBefore(const IArgumentPtr& arg, const String& name, const String& value,
                                             TQuoted quoted) {
  return AddAt(IndexOf(arg), name, value, quoted);
}

IArgumentPtr TCommandLine::AddArgumentBefore(const String& argName, const String& name, const String& value,
                                             TQuoted quoted) {
  return AddAt(IndexOfName(argName), name, value, quoted);
}

IArgumentPtr TCommandLine::AddArgumentAfter(const IArgumentPtr& arg, const String& name, const String& value,
                                            TQuoted quoted) {
  const int i = IndexOf(arg);
  // The -1 has to be passed on as it is: adding 1 to it would give 0 and put the new argument at
  // the front.
  return AddAt(i < 0 ? -1 : i + 1, name, value, quoted);
}

IArgumentPtr TCommandLine::AddArgumentAfter(const String& argName, const String& name, const String& value,
                                            TQuoted quoted) {
  const int i = IndexOfName(argName);
  return AddAt(i < 0 ? -1 : i + 1, name, value, quoted);
}

// Inserts the caller's own object, which keeps its separators and quoting; the builder's defaults
// aren't applied.
bool TCommandLine::InsertArgumentBefore(const IArgumentPtr& newArg, const IArgumentPtr& beforeArg) {
  const int i = IndexOf(beforeArg);
  if (i < 0 || !newArg) return false;
  FArgs.insert(FArgs.begin() + i, newArg);
  return true;
}

bool TCommandLine::InsertArgumentBefore(const IArgumentPtr& newArg, const String& beforeArgName) {
  const int i = IndexOfName(beforeArgName);
  if (i < 0 || !newArg) return false;
  FArgs.insert(FArgs.begin() + i, newArg);
  return true;
}

bool TCommandLine::InsertArgumentAfter(const IArgumentPtr& newArg, const IArgumentPtr& afterArg) {
  const int i = IndexOf(afterArg);
  if (i < 0 || !newArg) return false;
  FArgs.insert(FArgs.begin() + i + 1, newArg);
  return true;
}

bool TCommandLine::InsertArgumentAfter(const IArgumentPtr& newArg, const String& afterArgName) {
  const int i = IndexOfName(afterArgName);
  if (i < 0 || !newArg) return false;
  FArgs.insert(FArgs.begin() + i + 1, newArg);
  return true;
}

String TCommandLine::Render(bool masked) const {
  String r;
  for (std::size_t i = 0; i < FArgs.size(); ++i) {
    r += masked ? FArgs[i]->GetAsLogString() : FArgs[i]->GetAsString();
    // The separator belongs to the argument before it, and the last one's is dropped: a (sep " "),
    // b (sep ",") and c give "a b,c".
    if (i + 1 < FArgs.size()) r += FArgs[i]->GetSep();
  }
  return r;
}

// Splits the unmasked text, so passwords appear in clear in the result.
std::vector<String> TCommandLine::GetAsArgv() const {
  // The splitter reads its first word by the program-name rule; give it a placeholder.
  std::vector<String> argv = SplitCommandLine(u"x " + GetAsString());
  if (!argv.empty()) argv.erase(argv.begin());
  return argv;
}

TASKELO_DEFINE_META(TCommandLine, void) {
  meta.Method(u"RemoveArgument", &TCommandLine::RemoveArgument, {u"arg"});
  meta.Method(u"RemoveArgument2", &TCommandLine::RemoveArgument2, {u"argname"});
  meta.Method(u"GetArgument", &TCommandLine::GetArgument, {u"index"});
  meta.Method(u"GetArgumentByName", &TCommandLine::GetArgumentByName, {u"name"});
  meta.Method(u"AddArgument", &TCommandLine::AddArgument, {u"name", u"value", u"Quoted"});
  meta.Method(u"AddPasswordArgument", &TCommandLine::AddPasswordArgument, {u"name", u"value", u"Quoted"});
}

}  // namespace taskelo
