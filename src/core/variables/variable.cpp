/*
 * Keeps a variable as a default text, a raw value and one field per type, and moves values between
 * them. Reset expands the default text and fills the raw value and the field of the current type;
 * InternalSetValue and InternalGetValue convert to and from that field. A macro is reset again
 * when it is read as a Variant, while variables with MakeEnv or environment scope also use the
 * process environment. FLock guards the fields for short accesses, so expanders run without it. A
 * proxy shares one variable but brings its own scope and expander.
 */
#include "core/variables/variable.h"

#include "core/base/secrets/secret_registry.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <unistd.h>

#include "core/foundation/metadata/class_info.h"
#include "core/base/format.h"
#include "core/foundation/services/ioc.h"
#include "core/base/io/path.h"
#include "core/base/io/process_environment.h"
#include "core/base/scope_exit.h"
#include "core/base/text/variant_utils.h"
#include "core/variables/variables_utils.h"
#include "platform/com/dispatch.h"

namespace taskelo {

// The current value is not among the properties. What persists is the default text, plain or
// encrypted as the two Stored predicates decide, and Reset works the value out again from it.
TASKELO_DEFINE_META(TCustomVariable, TSerializableObject) {
  meta.Property(u"Name", &TCustomVariable::GetName, &TCustomVariable::SetName);
  meta.Property(u"GroupName", &TCustomVariable::GetGroupName, &TCustomVariable::SetGroupName);
  meta.Property(u"DefaultValue", &TCustomVariable::GetDefaultValue, &TCustomVariable::SetDefaultValue)
      .Stored(&TCustomVariable::IsDefaultValueStored);
  meta.Property(u"EncryptedValue", &TCustomVariable::GetEncryptedValue, &TCustomVariable::SetEncryptedValue)
      .Stored(&TCustomVariable::IsEncryptedValueStored);
  meta.Property(u"VariableScope", &TCustomVariable::GetVariableScope, &TCustomVariable::SetVariableScope);
  meta.Property(u"IsMacro", &TCustomVariable::GetIsMacro, &TCustomVariable::SetIsMacro);
  meta.Property(u"MakeEnv", &TCustomVariable::GetMakeEnv, &TCustomVariable::SetMakeEnv);
  meta.Property(u"IsPersistent", &TCustomVariable::GetIsPersistent, &TCustomVariable::SetIsPersistent);
  meta.Property(u"Comment", &TCustomVariable::GetComment, &TCustomVariable::SetComment);
  meta.Property(u"VariableType", &TCustomVariable::GetVariableType, &TCustomVariable::SetVariableType);
  meta.Property(u"FormatString", &TCustomVariable::GetFormatString, &TCustomVariable::SetFormatString);
  meta.Property(u"CanonicalizePath", &TCustomVariable::GetCanonicalizePath, &TCustomVariable::SetCanonicalizePath);
}

TASKELO_DEFINE_META(TVariable, TCustomVariable) {
  meta.ClassAttr<SerializeAs>(u"variable");
  meta.ClassAttr<SerializeClassAlias>(u"TZBVariable");
}

TASKELO_DEFINE_META(TVariableProxy, TSerializableObject) { meta.Abstract(); }

namespace {

// The process environment is shared by every thread: the read takes its lock, the write holds it.
String ReadEnvironment(const String& name) { return GetEnvironmentVariable(name); }

// 0 on success, else the errno of the refused write.
int WriteEnvironment(const String& name, const String& value) {
  // setenv and unsetenv may move the environment block while another thread reads it, so the lock
  // covers the whole change.
  std::lock_guard<std::mutex> guard(ProcessEnvironmentLock());
  const std::string n = ToUTF8(name);
  // Empty text removes the variable; SetEmptyEnvironmentVariable is the way to keep one defined
  // without text. A name that is empty or holds '=' is refused before unsetenv is reached.
  if (value.empty()) {
    if (n.empty() || n.find('=') != std::string::npos) return EINVAL;
    return ::unsetenv(n.c_str()) == 0 ? 0 : errno;
  }
  // The final 1 lets the call replace an existing value. errno is read at once, before another
  // library call can change it.
  return ::setenv(n.c_str(), ToUTF8(value).c_str(), 1) == 0 ? 0 : errno;
}

// Used by the explicit stores, StoreTyped and SetAsString. Reads and resets ignore a refused write
// instead of raising.
void RaiseEnvironmentWriteError(const String& name, int error) {
  throw Exception(u"Unable to set environment variable " + name + u"\r\n" + SysErrorMessage(error) +
                  u"\r\nNOTE : This may indicate that the value is too large to fit in an eviroment variable "
                  u"(the windows error message is uninformative!");
}

// Writes the value's text to the environment variable, or removes the variable when the value
// has no text or its text is empty. Answers the errno of a refused write, 0 on success.
int MirrorToEnvironment(const String& name, const Variant& value) {
  if (!TVariantUtils::VarCanConvertToString(value)) return WriteEnvironment(name, String());
  return WriteEnvironment(name, VarToStr(value));
}

// The environment text of a variable; a password's is reported as a secret.
String ReadEnvironmentText(const String& name, TVariableType type) {
  const String text = ReadEnvironment(name);
  if (type == btPassword) TSecretRegistry::Add(text);
  return text;
}

// The environment road of a read: the environment text ("true"/"false", any case, as Booleans
// for the typed types), stored through the variable's typed setter.
Variant ReadThroughEnvironment(const String& name, TVariableType type, IVariableInternals& internals) {
  const String text = ReadEnvironment(name);
  Variant result(text);
  // A text variable keeps its text: "TRUE" stays "TRUE".
  const bool typed = type != btString && type != btPassword;
  if (typed && SameText(text, u"true")) result = Variant(true);
  else if (typed && SameText(text, u"false")) result = Variant(false);
  // Stores the converted form but answers the unconverted one: for an Integer variable and the
  // text "12" the field becomes 12 while the caller gets the text "12". Text that does not fit the
  // type raises here, so the read itself fails.
  internals.InternalSetValue(result);
  return result;
}

// Windows-looking paths (a drive, a UNC start, or backslashes only) keep the Windows rules; the
// rest are this machine's paths.
TPathFlavour FlavourOf(const String& path) {
  // For example "C:\work" and "lib\bin" count as Windows paths, while "lib/sub\x" and a bare
  // "name" count as Posix ones.
  if (TPathUtils::IsPathRooted(path, TPathFlavour::Windows)) return TPathFlavour::Windows;
  if (path.find(u'\\') != String::npos && path.find(u'/') == String::npos) return TPathFlavour::Windows;
  return TPathFlavour::Posix;
}

// A date handed over by a script as a late-bound object; false when any member call fails.
bool TryDateFromDispatch(const Variant& value, TDateTime& out) {
  if (value.VarType() != varDispatch) return false;
  try {
    const IInterfacePtr obj = value.AsObject();
    auto member = [&](const char16_t* name) {
      // Both flags are passed so that the member answers whether the object offers it as a method
      // or as a property.
      return DispatchInvoke(obj, name, static_cast<TDispatchFlags>(DISPATCH_METHOD | DISPATCH_PROPERTYGET)).AsInteger();
    };
    // getMonth counts from 0, so January arrives as 0 and needs the added 1 before encoding.
    const int year = member(u"getFullYear"), month = member(u"getMonth") + 1, day = member(u"getDate");
    const int hour = member(u"getHours"), minute = member(u"getMinutes"), second = member(u"getSeconds");
    const int msec = member(u"getMilliseconds");
    TDateTime date, time;
    if (!TryEncodeDate(year, month, day, date) || !TryEncodeTime(hour, minute, second, msec, time)) return false;
    // In a negative TDateTime the fraction still counts forward from midnight, so the time is
    // subtracted: day -1 at 06:00 is -1 - 0.25 = -1.25, whereas adding would give -0.75, which is
    // 18:00 of day 0.
    out = date >= 0 ? date + time : date - time;
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

TDateTime DateTimeFromVariant(const Variant& value) {
  TDateTime result;
  // Script objects are tried first. When one does not answer like a date, result is not used and
  // the value goes through the ordinary conversions below.
  if (TryDateFromDispatch(value, result)) return result;
  if (value.VarType() == varDate || value.IsNumeric()) return value.AsDateTime();
  String text = VarToStr(value);
  // Turns the ISO separator into the blank between date and time: "T10:20:30" becomes " 10:20:30".
  // Only the first T is replaced.
  const auto t = text.find_first_of(u"Tt");
  if (t != String::npos) text[t] = u' ';
  return StrToDateTime(text);
}

}  // namespace

// --- TCustomVariable ---

TCustomVariable::TCustomVariable() : FValue(String()), FDateTimeValue(Now()), FDefaultValue(String()) {}

// Copies under the source's lock, so the fields belong together. The namespace name, the namespace
// link and the expander are left out: a copy belongs to no namespace, and its default text stays
// unexpanded until it gets an expander or the caller passes one to Reset.
TCustomVariable::TCustomVariable(const TCustomVariable& source)
    : TSerializableObject() {
  std::lock_guard<std::mutex> guard(source.FLock);
  FName = source.FName;
  FGroupName = source.FGroupName;
  FDefaultValue = source.FDefaultValue;
  FIsMacro = source.FIsMacro.load();
  FVariableScope = source.FVariableScope.load();
  FSavedValue = source.FSavedValue;
  FMakeEnv = source.FMakeEnv.load();
  FIsPersistent = source.FIsPersistent.load();
  FComment = source.FComment;
  FVariableType = source.FVariableType.load();
  FValue = source.FValue;
  FStringValue = source.FStringValue;
  FIntValue = source.FIntValue;
  FDateTimeValue = source.FDateTimeValue;
  FDoubleValue = source.FDoubleValue;
  FBoolValue = source.FBoolValue;
  FFormatString = source.FFormatString;
  FCanonicalizePath = source.FCanonicalizePath.load();
}

void TCustomVariable::CreateEx(const ISerializablePtr& parentObject, const String& originalClass) {
  TSerializableObject::CreateEx(parentObject, originalClass);
  // Only a project as parent supplies a namespace; with another parent the link stays unset and
  // CryptoAlgorithm falls back to its default.
  if (auto project = Supports<IZBProject>(parentObject))
    SetVariableNamespace(project->GetVariables());
}

String TCustomVariable::GetRenamedProperty(const String& name) {
  // A property stored as BasicType, in any letter case, is loaded as VariableType. Other names
  // pass unchanged.
  return SameText(name, u"BasicType") ? String(u"VariableType") : name;
}

// The getters return by value, so the copy is made while the lock is held and the caller owns what
// it gets.
#define TASKELO_VAR_GET(Type, Getter, Field) \
  Type TCustomVariable::Getter() const {     \
    std::lock_guard<std::mutex> guard(FLock); \
    return Field;                             \
  }
// These setters store and do no more: no conversion, no write to the environment and no change of
// the macro layout epoch. A property that needs one of these has a setter written out by hand.
#define TASKELO_VAR_SET(Type, Setter, Field)     \
  void TCustomVariable::Setter(Type value) {     \
    std::lock_guard<std::mutex> guard(FLock);    \
    Field = value;                               \
  }
// The flags and kinds are atomic: no lock.
#define TASKELO_VAR_GET_ATOMIC(Type, Getter, Field) \
  Type TCustomVariable::Getter() const { return Field.load(); }
#define TASKELO_VAR_SET_ATOMIC(Type, Setter, Field) \
  void TCustomVariable::Setter(Type value) { Field.store(value); }

TASKELO_VAR_GET(String, GetName, FName)
namespace {
// Goes up when something changes that decides which macros exist and how they are found: a name,
// the macro flag or a scope. Code that caches such facts can keep the number and compare it later.
std::atomic<std::uint64_t> g_macro_layout_epoch{1};
}  // namespace

// The acquire pairs with the release in NoteMacroLayoutChanged: a thread that sees the new number
// also sees the change stored before it.
std::uint64_t MacroLayoutEpoch() noexcept { return g_macro_layout_epoch.load(std::memory_order_acquire); }

void NoteMacroLayoutChanged() noexcept { g_macro_layout_epoch.fetch_add(1, std::memory_order_acq_rel); }

void TCustomVariable::SetName(const String& value) {
  {
    std::lock_guard<std::mutex> guard(FLock);
    FName = value;
  }
  // Announced after the store, so whoever sees the new epoch finds the new name. Setting an equal
  // name also counts as a change.
  NoteMacroLayoutChanged();
}

void TCustomVariable::SetIsMacro(bool value) {
  // exchange stores and returns the old value in one step, so of two threads setting the same new
  // value only one advances the epoch.
  if (FIsMacro.exchange(value) == value) return;
  NoteMacroLayoutChanged();
}
TASKELO_VAR_GET(String, GetGroupName, FGroupName)
TASKELO_VAR_SET(const String&, SetGroupName, FGroupName)
TASKELO_VAR_GET_ATOMIC(TVariableScope, GetVariableScope, FVariableScope)
// The scope decides which macros a change refreshes (system ones are not).
void TCustomVariable::SetVariableScope(TVariableScope value) {
  if (FVariableScope.exchange(value) == value) return;
  NoteMacroLayoutChanged();
}
TASKELO_VAR_GET_ATOMIC(bool, GetMakeEnv, FMakeEnv)
TASKELO_VAR_SET_ATOMIC(bool, SetMakeEnv, FMakeEnv)
TASKELO_VAR_GET_ATOMIC(bool, GetIsMacro, FIsMacro)
TASKELO_VAR_GET_ATOMIC(bool, GetIsPersistent, FIsPersistent)
TASKELO_VAR_SET_ATOMIC(bool, SetIsPersistent, FIsPersistent)
TASKELO_VAR_GET_ATOMIC(bool, GetCanonicalizePath, FCanonicalizePath)
TASKELO_VAR_SET_ATOMIC(bool, SetCanonicalizePath, FCanonicalizePath)
TASKELO_VAR_GET(String, GetComment, FComment)
TASKELO_VAR_SET(const String&, SetComment, FComment)
TASKELO_VAR_GET_ATOMIC(TVariableType, GetVariableType, FVariableType)
// Under the lock as well, so a typed store that reads the type under it sees one or the other.
void TCustomVariable::SetVariableType(TVariableType value) {
  std::lock_guard<std::mutex> guard(FLock);
  FVariableType.store(value);
}
// SetValue and GetValue in this group touch the raw FValue alone and leave the typed fields as
// they are. Stores that must respect the variable's type go through InternalSetValue. SetNamespace
// sets the name text used by GetFullName, not the link to the namespace object.
TASKELO_VAR_GET(String, GetFormatString, FFormatString)
TASKELO_VAR_SET(const String&, SetFormatString, FFormatString)
TASKELO_VAR_SET(const String&, SetNamespace, FNameSpace)
TASKELO_VAR_GET(Variant, GetValue, FValue)
TASKELO_VAR_SET(const Variant&, SetValue, FValue)
TASKELO_VAR_GET(Variant, GetDefaultVariantValue, FDefaultValue)
TASKELO_VAR_SET(const Variant&, SetDefaultVariantValue, FDefaultValue)
TASKELO_VAR_GET(TVariableExpanderFunc, GetExpander, FExpanderFunc)
TASKELO_VAR_SET(const TVariableExpanderFunc&, SetExpander, FExpanderFunc)

#undef TASKELO_VAR_GET
#undef TASKELO_VAR_SET
#undef TASKELO_VAR_GET_ATOMIC
#undef TASKELO_VAR_SET_ATOMIC

String TCustomVariable::GetDefaultValue() const {
  std::lock_guard<std::mutex> guard(FLock);
  return VarToStr(FDefaultValue);
}

void TCustomVariable::SetDefaultValue(const String& value) {
  // Changes the definition only: the current value stays until the next Reset.
  std::lock_guard<std::mutex> guard(FLock);
  FDefaultValue = Variant(value);
}

bool TCustomVariable::GetIsPassword() const { return GetVariableType() == btPassword; }

std::uint16_t TCustomVariable::GetVariantType() const {
  std::lock_guard<std::mutex> guard(FLock);
  // Tells the type of the raw value, which need not match the declared type: Reset leaves the
  // expanded text there even for an Integer variable.
  return FValue.VarType();
}

String TCustomVariable::GetFullName() const {
  std::lock_guard<std::mutex> guard(FLock);
  // For example "Project.Folder". Reset uses this name in lower case as its recursion key, so
  // equal names in two namespaces do not count as one variable.
  return FNameSpace + u"." + FName;
}

String TCustomVariable::GetVariableTypeName() const { return TVariableTypeHelper::Name(GetVariableType()); }

IVariableNameSpacePtr TCustomVariable::GetVariableNamespace() const {
  std::lock_guard<std::mutex> guard(FLock);
  // The link is weak, so the variable does not keep its namespace alive; null means never set or
  // already gone.
  return FVariableNamespace.lock();
}

void TCustomVariable::SetVariableNamespace(const IVariableNameSpacePtr& value) {
  ISerializablePtr root;
  // The project is asked before FLock is taken and the root is set after its release, so neither
  // call runs under the lock. A null namespace clears the link and passes on a null root.
  if (value) root = Supports<ISerializable>(value->GetProject());
  {
    std::lock_guard<std::mutex> guard(FLock);
    FVariableNamespace = value;
  }
  SetRootObject(root);
}

IVariablePtr TCustomVariable::Clone() { return std::make_shared<TCustomVariable>(*this); }

// The proxy shares ownership of this variable, so both see the same value, whereas a clone goes
// its own way.
IVariablePtr TCustomVariable::Proxify() { return std::make_shared<TVariableProxy>(SharedThis<IVariable>()); }

bool TCustomVariable::CanConvertToString() const {
  // Typed variables always have a text form. Only a Variant may hold something without one, so its
  // content has to be tested.
  if (GetVariableType() != btVariant) return true;
  return TVariantUtils::VarCanConvertToString(GetValue());
}

void TCustomVariable::RaiseTypeError(const String& detail) const {
  // Always throws, so callers need no return after it. The message names the variable and its
  // type, and detail tells the cause.
  throw EVariableTypeException(u"Variable " + GetName() + u" Is of Type " + GetVariableTypeName() +
                               u"\r\nFailed to set the value : " + detail);
}

Variant TCustomVariable::InternalGetValue() const {
  // A unique_lock, because the password branch has to release it early; the other branches copy
  // their field under it.
  std::unique_lock<std::mutex> guard(FLock);
  switch (FVariableType.load()) {
    case btString: return Variant(FStringValue);
    case btPassword: {
      const String text = FStringValue;
      // Released first so that the registry is not called while this variable's lock is held.
      guard.unlock();
      TSecretRegistry::Add(text);
      return Variant(text);
    }
    case btInteger: return Variant(FIntValue);
    case btDouble: return Variant(FDoubleValue);
    case btDateTime: return Variant::FromDate(FDateTimeValue);
    case btBoolean: return Variant(FBoolValue);
    default: return FValue;
  }
}

void TCustomVariable::InternalSetValue(const Variant& value) {
  // Convert first, store after: a value that does not fit leaves the previous one in place.
  const TVariableType type = GetVariableType();
  try {
    switch (type) {
      case btString:
      case btPassword: {
        // RaiseTypeError throws, so a value without a text form never reaches VarToStr.
        if (!TVariantUtils::VarCanConvertToString(value)) RaiseTypeError(u"Cannot convert value to string");
        String text = VarToStr(value);
        // Only plain text is treated as a path; a password must keep each character. Empty text is
        // skipped.
        if (type == btString && !text.empty() && GetCanonicalizePath())
          text = TPathUtils::CompressRelativePath(text, FlavourOf(text));
        if (type == btPassword) TSecretRegistry::Add(text);
        std::lock_guard<std::mutex> guard(FLock);
        FStringValue = std::move(text);
        return;
      }
      case btInteger: {
        const std::int64_t v = value.AsInt64();
        std::lock_guard<std::mutex> guard(FLock);
        FIntValue = v;
        return;
      }
      case btDouble: {
        const double v = value.AsDouble();
        std::lock_guard<std::mutex> guard(FLock);
        FDoubleValue = v;
        return;
      }
      case btDateTime: {
        // Converted before the lock is taken, since a date object from a script runs foreign code.
        const TDateTime v = DateTimeFromVariant(value);
        std::lock_guard<std::mutex> guard(FLock);
        FDateTimeValue = v;
        return;
      }
      case btBoolean: {
        const bool v = value.AsBoolean();
        std::lock_guard<std::mutex> guard(FLock);
        FBoolValue = v;
        return;
      }
      default: {
        std::lock_guard<std::mutex> guard(FLock);
        FValue = value;
        return;
      }
    }
  } catch (const EVariableTypeException&) {
    // Raised above with the full message already; the general handler below would wrap it a second
    // time.
    throw;
  } catch (const Exception& e) {
    RaiseTypeError(e.Message());
  }
}

// Starts a new recursion stack, so this overload is for outside callers. Inside an expansion the
// overload that takes the stack must be used, or a cycle would go unnoticed.
Variant TCustomVariable::GetAsVariant() { return GetAsVariant(GetExpander(), TVariableAntiRecursion::Create(), true); }

Variant TCustomVariable::GetAsVariant(const TVariableExpanderFunc& variableExpanderFunc,
                                      const IVariableAntiRecursionPtr& antiRecursion, bool raiseExcptions) {
  // The macro test comes before the environment test: a macro's value is computed from its
  // expression on each of these reads and then written out, not read back from the environment.
  if (GetIsMacro()) {
    Reset(variableExpanderFunc, antiRecursion, raiseExcptions);
    Variant value = InternalGetValue();
    // Reset has mirrored the raw value; this writes the typed form that the caller receives, for
    // instance a path after it was shortened.
    if (GetMakeEnv()) MirrorToEnvironment(GetName(), value);
    return value;
  }
  if (GetMakeEnv() || GetVariableScope() == vtEnvironment)
    return ReadThroughEnvironment(GetName(), GetVariableType(), *this);
  return InternalGetValue();
}

Variant TCustomVariable::GetAsVariant(const IVariableAntiRecursionPtr& antiRecursion, bool raiseExcptions) {
  return GetAsVariant(GetExpander(), antiRecursion, raiseExcptions);
}

String TCustomVariable::GetAsString() {
  // Here the environment is tested before the macro flag, so a variable with MakeEnv answers the
  // text now in the environment, without a reset.
  if (GetMakeEnv() || GetVariableScope() == vtEnvironment) return ReadEnvironmentText(GetName(), GetVariableType());
  if (GetIsMacro()) return VarToStr(GetAsVariant());
  const TVariableType type = GetVariableType();
  if (type == btPassword) {
    const String text = GetDefaultValue();
    TSecretRegistry::Add(text);
    return text;
  }
  if (type == btVariant) {
    // A value without a text form, which VarToStr could not show, reads as empty text.
    const Variant v = GetValue();
    return TVariantUtils::VarCanConvertToString(v) ? VarToStr(v) : String();
  }
  // Must be fetched before the lock: GetFormatString takes the same FLock, which is not recursive.
  const String format = GetFormatString();
  std::unique_lock<std::mutex> guard(FLock);
  switch (type) {
    case btString: {
      // Copied and unlocked before formatting, so that a format string that fails does so without
      // the lock. The number and date branches follow the same pattern.
      const String text = FStringValue;
      guard.unlock();
      return format.empty() ? text : Format(format, {text});
    }
    case btInteger: {
      const std::int64_t v = FIntValue;
      guard.unlock();
      return format.empty() ? IntToStr(v) : Format(format, {v});
    }
    case btDouble: {
      const double v = FDoubleValue;
      guard.unlock();
      return format.empty() ? FloatToStr(v, 15) : Format(format, {v});
    }
    case btDateTime: {
      const TDateTime v = FDateTimeValue;
      guard.unlock();
      // Dates take a date pattern for FormatDateTime, while the other formatted types take a
      // Format pattern.
      return format.empty() ? DateTimeToStr(v) : FormatDateTime(format, v);
    }
    // A Boolean ignores the format string.
    case btBoolean: return BoolToStr(FBoolValue);
    default: return String();
  }
}

String TCustomVariable::GetAsString(const TVariableExpanderFunc& variableExpanderFunc,
                                    const IVariableAntiRecursionPtr& antiRecursion, bool raiseExcptions) {
  if (GetMakeEnv() || GetVariableScope() == vtEnvironment) return ReadEnvironmentText(GetName(), GetVariableType());
  // Hands the caller's stack on, so a variable that is read while another expands is checked
  // against those already being reset.
  if (GetIsMacro()) return VarToStr(GetAsVariant(variableExpanderFunc, antiRecursion, raiseExcptions));
  if (GetVariableType() == btPassword) {
    String text;
    {
      std::lock_guard<std::mutex> guard(FLock);
      text = FStringValue;
    }
    TSecretRegistry::Add(text);
    return text;
  }
  // Plain values depend on no expander or stack, so the simple overload finishes the work.
  return GetAsString();
}

String TCustomVariable::GetAsString(const IVariableAntiRecursionPtr& antiRecursion, bool raiseExcptions) {
  return GetAsString(GetExpander(), antiRecursion, raiseExcptions);
}

void TCustomVariable::StoreTyped(const Variant& value) {
  InternalSetValue(value);
  if (!GetMakeEnv() && GetVariableScope() != vtEnvironment) return;
  const String name = GetName();
  // Mirrors what was stored, not the argument, so the environment shows the converted value. A
  // refused write raises after the store: the variable already holds the new value then.
  if (const int error = MirrorToEnvironment(name, InternalGetValue())) RaiseEnvironmentWriteError(name, error);
}

void TCustomVariable::SetAsString(const String& value) {
  // A macro's value comes from its default text, so stores into one are silently ignored.
  if (GetIsMacro()) return;
  const TVariableType type = GetVariableType();
  // Text is stored as given, without the path shortening that InternalSetValue does. Other types
  // have to convert and go through StoreTyped.
  if (type == btString || type == btPassword) {
    if (type == btPassword) TSecretRegistry::Add(value);
    {
      std::lock_guard<std::mutex> guard(FLock);
      FStringValue = value;
    }
    if (!GetMakeEnv() && GetVariableScope() != vtEnvironment) return;
    const String name = GetName();
    if (const int error = MirrorToEnvironment(name, InternalGetValue())) RaiseEnvironmentWriteError(name, error);
    return;
  }
  StoreTyped(Variant(value));
}

void TCustomVariable::SetAsVariant(const Variant& value) {
  // The same rule as for text: a macro takes no stored value, and the caller gets no error.
  if (GetIsMacro()) return;
  StoreTyped(value);
}

void TCustomVariable::Reset() { Reset(GetExpander(), TVariableAntiRecursion::Create(), true); }

void TCustomVariable::Reset(const TVariableExpanderFunc& expandExpressionFunc,
                            const IVariableAntiRecursionPtr& antiRecursion, bool raiseExcptions) {
  // A null stack is allowed and stands for the start of a new chain.
  const IVariableAntiRecursionPtr stack = antiRecursion ? antiRecursion : TVariableAntiRecursion::Create();
  const String key = LowerCase(GetFullName());
  const String name = GetName();
  // Stops long chains that contain no cycle before they exhaust the call stack. Checked before the
  // push, so a refused variable leaves the stack as it was.
  if (stack->GetDepth() >= cMaxVariableNestingDepth)
    throw EVariableRecursionException(
        Format(u"Resetting variable %s nests deeper than %d levels.", {name, cMaxVariableNestingDepth}));
  // Fails when the variable is already being reset further out. If A refers to B and B to A, the
  // keys of A and B go in, and the second reset of A is refused here.
  if (!stack->TryPushVariable(key)) throw Exception(u"Reset variable caught recursive variable reference " + name);
  // Makes resets of one variable run one after another. FLock would not do for this: the expander
  // and the accessors below need it free.
  std::lock_guard<TObjectMonitor> monitor(Monitor());
  // Runs on every way out, exceptions included. Without it a text that names the same variable
  // twice in a row would be refused at the second mention as a cycle.
  const auto pop = ScopeExit([&]() noexcept { stack->TryPopVariable(key); });
  const String defaultText = GetDefaultValue();
  const TVariableType type = GetVariableType();
  try {
    switch (GetVariableScope()) {
      case vtLocal:
      case vtParameters:
      case vtProject:
      case vtSystem: {
        if (type == btPassword) {
          // A password is never expanded: its text is taken as it stands, percent signs and all.
          // Defined is known: from here on the run shows it nowhere, whatever road it takes.
          TSecretRegistry::Add(defaultText);
          std::lock_guard<std::mutex> guard(FLock);
          FValue = Variant(defaultText);
          FStringValue = defaultText;
          break;
        }
        // A variable that was never added to a namespace has no expander: its text stands.
        const String text = expandExpressionFunc
                                ? expandExpressionFunc(false, GetVariableNamespace(), stack, defaultText, raiseExcptions)
                                : defaultText;
        // The raw value takes the expanded text first. A Variant then has it replaced by the value
        // CreateDefaultValue makes of the text; the other types convert into their own field and
        // keep the text here.
        SetValue(Variant(text));
        if (type == btVariant) SetValue(CreateDefaultValue(Variant(text)));
        else InternalSetValue(Variant(text));
        break;
      }
      // The default text of an environment variable is used without expansion, so percent signs in
      // it stay.
      case vtEnvironment: {
        // Only typed variables convert; a text keeps its text ("1.10" stays "1.10").
        const Variant typed = type == btString || type == btPassword ? Variant(defaultText)
                                                                     : CreateDefaultValue(Variant(defaultText));
        SetValue(typed);
        InternalSetValue(typed);
        break;
      }
      default: throw Exception(u"Invalid variable scope.");
    }
  } catch (const Exception& e) {
    // Adds this variable's name to the cause. A failure in a nested reset is wrapped once per
    // level, so the message leads from the outer variable to the one that failed.
    throw EVariableResetException(name, e.Message());
  }
  // Writes the raw value. The result is ignored, so a refused write does not make the reset fail.
  if (GetMakeEnv() || GetVariableScope() == vtEnvironment) MirrorToEnvironment(name, GetValue());
}

TCryptoAlgorithm TCustomVariable::CryptoAlgorithm() const {
  // Follows the links from variable to namespace to project; if one of them is missing, Blowfish
  // is used. The namespace must therefore be set before an encrypted value is read or written, or
  // the two sides may use different algorithms.
  if (auto ns = GetVariableNamespace())
    if (auto project = Supports<IZBProject>(ns->GetProject()))
      return project->GetCryptoAlgorithm();
  return TCryptoAlgorithm::Blowfish;
}

String TCustomVariable::GetEncryptedValue() const {
  return TCryptoUtils::EncryptString(CryptoAlgorithm(), GetDefaultValue());
}

void TCustomVariable::SetEncryptedValue(const String& value) {
  // The clear text becomes the default value; the current value follows at the next Reset.
  SetDefaultValue(TCryptoUtils::DecryptString(CryptoAlgorithm(), value));
}

// --- TVariable ---

IVariablePtr TVariable::Clone() { return std::make_shared<TVariable>(*this); }

// --- TVariableProxy ---

TVariableProxy::TVariableProxy(IVariablePtr variable) : FVariable(std::move(variable)) {
  TASKELO_ASSERT(FVariable != nullptr, u"Assertion failure");
  // Copied once at the start. From here on the proxy's scope and the variable's scope change
  // independently.
  FVariableScope = FVariable->GetVariableScope();
}

TVariableProxy::TVariableProxy(const TVariableProxy& source)
    : TSerializableObject(),
      FVariable(source.FVariable) {
  // The copy shares the wrapped variable and takes over scope and expander, but not the namespace
  // link. A clone of TCustomVariable, by contrast, has a value of its own and no expander.
  std::lock_guard<std::mutex> guard(source.FLock);
  FVariableScope = source.FVariableScope.load();
  FExpanderFunc = source.FExpanderFunc;
}

IMetaObject* TVariableProxy::GetImplementation() {
  // Metadata requests reach the wrapped variable, so a proxy presents that variable's properties
  // and not its own.
  if (auto s = Supports<ISerializable>(FVariable)) return s->GetImplementation();
  return this;
}

IVariableInternals& TVariableProxy::Internals() const {
  // The wrapped variable must offer the internal typed access as well as IVariable; the assertion
  // stops one that does not before it is dereferenced.
  auto* internals = dynamic_cast<IVariableInternals*>(FVariable.get());
  TASKELO_ASSERT(internals != nullptr, u"Assertion failure");
  return *internals;
}

TVariableScope TVariableProxy::GetVariableScope() const { return FVariableScope.load(); }

void TVariableProxy::SetVariableScope(TVariableScope value) {
  // Changes the proxy alone, yet it still counts as a layout change because lookups through the
  // proxy see the new scope.
  if (FVariableScope.exchange(value) == value) return;
  NoteMacroLayoutChanged();
}

TVariableExpanderFunc TVariableProxy::GetExpander() const {
  std::lock_guard<std::mutex> guard(FLock);
  return FExpanderFunc;
}

void TVariableProxy::SetExpander(const TVariableExpanderFunc& value) {
  std::lock_guard<std::mutex> guard(FLock);
  FExpanderFunc = value;
}

IVariableNameSpacePtr TVariableProxy::GetVariableNamespace() const {
  std::lock_guard<std::mutex> guard(FLock);
  return FVariableNamespace.lock();
}

void TVariableProxy::SetVariableNamespace(const IVariableNameSpacePtr& value) {
  std::lock_guard<std::mutex> guard(FLock);
  // Only the link is kept. Unlike TCustomVariable, the proxy sets no root object.
  FVariableNamespace = value;
}

// Resets the shared variable with the proxy's expander in place of the variable's own, so the
// result shows to everyone who holds that variable.
void TVariableProxy::Reset() { FVariable->Reset(GetExpander(), TVariableAntiRecursion::Create(), true); }

IVariablePtr TVariableProxy::Clone() { return std::make_shared<TVariableProxy>(*this); }

// Wraps this proxy, not the variable below it, so reads pass through both layers.
IVariablePtr TVariableProxy::Proxify() { return std::make_shared<TVariableProxy>(SharedThis<IVariable>()); }

Variant TVariableProxy::ReadMacro(const IVariableAntiRecursionPtr& antiRecursion, bool raiseExcptions) {
  // The value lands in the shared variable and is read back in the next step. The caller's stack
  // goes along to keep cycle detection working across proxies.
  FVariable->Reset(GetExpander(), antiRecursion, raiseExcptions);
  Variant value = Internals().InternalGetValue();
  if (FVariable->GetMakeEnv()) MirrorToEnvironment(FVariable->GetName(), value);
  return value;
}

Variant TVariableProxy::GetAsVariant() {
  if (FVariable->GetIsMacro()) {
    // Without an expander TCustomVariable::Reset would take the macro's text unexpanded and give
    // it out as the value.
    TASKELO_ASSERT(static_cast<bool>(GetExpander()), u"ExpanderFunc not assigned");
    return ReadMacro(TVariableAntiRecursion::Create(), true);
  }
  // Asks the wrapped variable's scope, not the proxy's: where the value lives does not depend on
  // the scope the proxy shows.
  if (FVariable->GetMakeEnv() || FVariable->GetVariableScope() == vtEnvironment)
    return ReadThroughEnvironment(FVariable->GetName(), FVariable->GetVariableType(), Internals());
  return Internals().InternalGetValue();
}

Variant TVariableProxy::GetAsVariant(const IVariableAntiRecursionPtr& antiRecursion, bool raiseExcptions) {
  if (FVariable->GetIsMacro()) return ReadMacro(antiRecursion, raiseExcptions);
  if (FVariable->GetMakeEnv() || FVariable->GetVariableScope() == vtEnvironment)
    return ReadThroughEnvironment(FVariable->GetName(), FVariable->GetVariableType(), Internals());
  return Internals().InternalGetValue();
}

std::vector<String> ProcessEnvironmentEntries() {
  std::vector<String> entries;
  // Works on a copy of the environment, so the conversion to String does not read the live block.
  for (const std::string& entry : ProcessEnvironmentCopy()) entries.push_back(FromUTF8(entry));
  return entries;
}

void SetEmptyEnvironmentVariable(const String& name) {
  std::lock_guard<std::mutex> guard(ProcessEnvironmentLock());
  const std::string n = ToUTF8(name);
  // Defines the variable with empty text, which WriteEnvironment cannot do because it removes the
  // variable in that case. An unusable name is skipped without an error.
  if (!n.empty() && n.find('=') == std::string::npos) ::setenv(n.c_str(), "", 1);
}

// --- factory and registration ---

IVariablePtr TVariableFactory::Create() { return TCoreIoC::Resolve<IVariable>(); }

void RegisterVariableTypes() {
  // TVariableFactory::Create resolves IVariable through this entry, so registration has to come
  // before the first variable is made that way.
  TCoreIoCRegister::RegisterType<IVariable, TVariable>(false);
  TSerializationRegistry::RegisterClass<TVariable>();
  // Only the type names differ; the value names are the same, so stored texts pass through as they
  // are.
  const auto unchanged = [](const String& value) { return value; };
  TSerializationRegistry::RegisterTypeConversion(u"TBasicType", u"TVariableType", unchanged);
  TSerializationRegistry::RegisterTypeConversion(u"TZBVariableScope", u"TVariableScope", unchanged);
  TSerializationRegistry::RegisterTypeConversion(u"TZBVariableType", u"TVariableType", unchanged);
}

}  // namespace taskelo
