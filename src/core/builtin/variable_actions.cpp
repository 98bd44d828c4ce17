/*
 * Implements the actions that set, append to, reset, test and define variables, along with their
 * property metadata and registration. Setting is the longest path: the text is taken from the new
 * value or from the variable itself, passes through one optional modifier, and is then converted
 * to the wanted type and stored. Whether that text is a password is settled early, because it
 * governs expansion, the description and the failure messages. Most actions turn an exception into
 * logged errors and a false result. The descriptions are built from the same settings and cached,
 * so a change to their wording also has to reach the code that recognises stored descriptions.
 */
#include "core/builtin/variable_actions.h"

#include "core/actions/action_service.h"
#include "core/foundation/metadata/class_info.h"
#include "core/base/date_time.h"
#include "core/base/format.h"
#include "core/foundation/services/project_interface.h"
#include "core/base/string_list.h"
#include "core/base/io/path.h"
#include "core/base/secrets/secret_registry.h"
#include "core/base/text/string_utils.h"
#include "core/project/project_object_interfaces.h"
#include "core/variables/variables_namespace.h"
#include "core/variables/variables_interfaces.h"

namespace taskelo {

namespace {

// The key of the Encrypt and Decrypt modifiers: one literal in every project, so a value
// enciphered by one project deciphers in any project with the same cipher.
const String kModifierKey = u"hpy6wnj8ruzt&aoxcv9";
const String kCrLf = u"\r\n";

// One variable reference and nothing else: "%NAME%" or the older "$(NAME)" (no namespace dot,
// no raw-value mark).
bool SingleReference(const String& text, String& name) {
  // The variable start is the length of the opening mark. For "%ABC%" it is 1 and the name is the
  // 3 characters from index 1; for "$(ABC)" it is 2 and the name again has 3 characters.
  std::size_t start;
  if (StartsStr(u"%", text))
    start = 1;
  else if (StartsStr(u"$(", text))
    start = 2;
  else
    return false;
  // Requires at least one character between the marks, so "%%" (size 2, start 1) and "$()" (size
  // 3, start 2) are not references.
  if (text.size() <= start + 1) return false;
  const char16_t last = text.back();
  if (last != u'%' && last != u')') return false;
  name = text.substr(start, text.size() - start - 1);
  if (name.empty()) return false;
  // An inner mark means more than one reference, or text around it: "%A% %B%" starts and ends like
  // a reference but is refused here and goes through ordinary expansion.
  for (char16_t c : name)
    if (c == u'%' || c == u'.' || c == u'!' || c == u')') return false;
  return true;
}

String ExtractFileDrive(const String& path) {
  // Only an ASCII letter before the colon counts as a drive, so "C:\dir" gives "C:" and "1:\dir"
  // gives an empty text.
  if (path.size() >= 2 && path[1] == u':' && ((path[0] >= u'A' && path[0] <= u'Z') || (path[0] >= u'a' && path[0] <= u'z')))
    return path.substr(0, 2);
  // "\\server\share" or "//server/share"
  if (path.size() > 2 && (path[0] == u'\\' || path[0] == u'/') && path[1] == path[0]) {
    // Both leading characters are the same separator, and only that one is searched for. In
    // "\\srv\share\dir" the searches stop at index 5 and then 11, and the first 11 characters,
    // "\\srv\share", are returned. A path that ends before or within the share is returned whole.
    const char16_t sep = path[0];
    std::size_t server = path.find(sep, 2);
    if (server == String::npos) return path;
    std::size_t share = path.find(sep, server + 1);
    return share == String::npos ? path : path.substr(0, share);
  }
  return String();
}

String RemoveFileExt(const String& path) {
  // Only what ExtractFileExt reports is cut, so one call removes one extension and a name without
  // any comes back unchanged.
  const String ext = ExtractFileExt(path);
  return ext.empty() ? path : path.substr(0, path.size() - ext.size());
}

String ShortFileNames(const String& value) {
  // A single path is converted as it stands; only the parts of a semicolon list are trimmed on the
  // left and stripped of quotes.
  if (value.find(u';') == String::npos) return TPathUtils::GetShortPath(value);
  String result;
  std::size_t pos = 0;
  // The bound includes the size itself, so a trailing semicolon leads to one more pass with an
  // empty part, which ends the loop. "a;" therefore gives one entry and no trailing semicolon.
  while (pos <= value.size()) {
    std::size_t end = value.find(u';', pos);
    if (end == String::npos) end = value.size();
    String part = value.substr(pos, end - pos);
    // An empty part ends the reading: what follows it is dropped.
    if (part.empty()) break;
    part = StripQuotes(TrimLeft(part));
    const String shortName = TPathUtils::GetShortPath(part);
    if (!result.empty()) result += u";";
    result += shortName;
    pos = end + 1;
  }
  return result;
}

}  // namespace

// The explicit copy selects the rvalue overload below; passing the text as it is would call this
// overload again without end.
Variant CreateValueType(const String& text) { return CreateValueType(String(text)); }

// Guesses a type from the text, narrowest first: integer, float, boolean, then plain text. "42"
// becomes an integer, "4.5" a float and "true" a boolean in any letter case. The integer test has
// to precede the float test, or whole numbers would become floats. Empty text stays an empty
// string, not a null.
Variant CreateValueType(String&& text) {
  if (text.empty()) return Variant(String());
  int i;
  if (TryStrToInt(text, i)) return Variant(static_cast<std::int32_t>(i));
  double d;
  if (TryStrToFloat(text, d)) return Variant(d);
  if (SameText(text, u"TRUE")) return Variant(true);
  if (SameText(text, u"FALSE")) return Variant(false);
  return Variant(std::move(text));
}

String SetVariableModifierName(TZBSetVariableModifier modifier) {
  if (modifier == smNone) return String();
  // Drops the two-letter prefix, so smTrim is shown as "Trim". The enumerator serves as the index,
  // so the values have to stay in step with the name table.
  return TypeInfoOf<TZBSetVariableModifier>().EnumNames[modifier].substr(2);
}

// --- Set Variable ---

String TSetVariableAction::GetToken() { return NewValue.empty() ? String() : EncryptString(NewValue); }

// Token is the enciphered view of NewValue, not a field of its own, so setting it overwrites
// NewValue with the deciphered text. An empty text stays empty both ways and does not reach the
// cipher.
void TSetVariableAction::SetToken(const String& value) { NewValue = value.empty() ? String() : DecryptString(value); }

// The action owns the cache through the atomic pointer. If none was made the pointer is null, and
// deleting null does nothing.
TSetVariableAction::~TSetVariableAction() { delete FDescription.load(std::memory_order_acquire); }

TSetVariableAction::TDescriptionCache& TSetVariableAction::Description() const {
  return MadeOnFirstUse(FDescription);
}

String TSetVariableAction::GetFormattedDescription() const {
  // A value bound for a password variable is a password too, written literally or not.
  const bool secret =
      ForceType == ftPassword || const_cast<TSetVariableAction*>(this)->GetVariableType(VariableName) == btPassword;
  // The first request is answered without making a cache, so an action described only once does
  // not pay for one; the second request creates it. Relaxed order is enough for the flag because
  // it guards no data: two threads that both see it unset each format a text of their own.
  if (!FDescription.load(std::memory_order_acquire) && !FDescriptionAsked.load(std::memory_order_relaxed)) {
    FDescriptionAsked.store(true, std::memory_order_relaxed);
    return FormatDescription(secret);
  }
  TDescriptionCache& c = Description();
  // The lock covers the comparison, the refill and the copy made by the return, so no caller reads
  // a text that another thread is rewriting.
  std::lock_guard<std::mutex> g(c.Lock);
  // Compares the settings that FormatDescription uses. A new setting that affects the text must be
  // added here and in the refill below, or an outdated description would be returned. NewValue is
  // compared only when it is shown, since a change behind the mask does not alter the text.
  if (!c.Valid || c.Secret != secret || c.ApplyToExisting != ApplyToExisting || c.Modifier != Modifier ||
      c.ForceType != ForceType || c.VariableName != VariableName || (!secret && c.NewValue != NewValue)) {
    c.Text = FormatDescription(secret);
    c.Secret = secret;
    c.ApplyToExisting = ApplyToExisting;
    c.Modifier = Modifier;
    c.ForceType = ForceType;
    c.VariableName = VariableName;
    // A secret value is not shown, so it is not kept either.
    if (secret) c.NewValue.clear(); else c.NewValue = NewValue;
    c.Valid = true;
  }
  return c.Text;
}

// Turns down texts that cannot be the generated description before the base is asked; what passes
// is still decided by TZBAction. The forms used with ApplyToExisting have another shape, so they
// go to the base directly.
bool TSetVariableAction::IsFormattedDescription(const String& text) const {
  if (!ApplyToExisting) {
    // The formatted text is name + " " + variable + " to " + modifier + "[ " + value + " ]", the
    // value shown or masked. Most stored descriptions are the user's own words and differ
    // outside the value: told apart so, without making the text or looking up the variable's
    // type (which decides the masking). Ignoring case keeps every character where it is.
    StringView rest = text;
    // The closing mark is removed from the end first. The value may itself contain " ]" or "[ ",
    // so it is not searched for but is simply what remains once the fixed parts are gone.
    if (rest.size() < 2 || !SameText(rest.substr(rest.size() - 2), u" ]")) return false;
    rest.remove_suffix(2);
    const String name = InternalGetActionName();
    const String modifier = SetVariableModifierName(Modifier);
    // Consumes one expected part from the front. The chain of calls below stops at the first
    // mismatch, so the order of the parts has to match FormatDescription. With the name "Set
    // Variable", variable X and modifier Trim, "Set Variable X to Trim[ abc ]" is reduced to
    // "abc".
    const auto take = [&rest](StringView part) {
      if (rest.size() < part.size() || !SameText(rest.substr(0, part.size()), part)) return false;
      rest.remove_prefix(part.size());
      return true;
    };
    if (!take(name) || !take(u" ") || !take(VariableName) || !take(u" to ") || !take(modifier) || !take(u"[ "))
      return false;
    // Five asterisks: the mask of descriptions that earlier versions stored.
    if (!SameText(rest, NewValue) && !SameText(rest, cMaskedSecret) && !SameText(rest, u"*****")) return false;
  }
  return TZBAction::IsFormattedDescription(text);
}

String TSetVariableAction::FormatDescription(bool secret) const {
  const String modifier = SetVariableModifierName(Modifier);
  // There are three shapes: a modifier applied to the variable itself, a bare type change, and the
  // usual "name variable to modifier[ value ]". IsFormattedDescription takes the last one apart,
  // so the two methods have to be changed together.
  if (ApplyToExisting && Modifier != smNone)
    return InternalGetActionName() + u" [ " + modifier + u" variable " + VariableName + u" ]";
  if (ApplyToExisting)
    return u"Force variable " + VariableName + u" to a " +
           TypeInfoOf<TZBSetVariableForceType>().EnumNames[ForceType].substr(2);
  // The views avoid a copy of either text, and for a secret the real value is never placed in the
  // result.
  const StringView shown = secret ? StringView(cMaskedSecret) : StringView(NewValue);
  const String name = InternalGetActionName();
  String text;
  // The fixed pieces need 1 + 4 + 2 + 2 = 9 characters, so the extra 10 covers them and the
  // appends do not have to grow the buffer.
  text.reserve(name.size() + VariableName.size() + modifier.size() + shown.size() + 10);
  text.append(name).append(u" ").append(VariableName).append(u" to ").append(modifier).append(u"[ ").append(shown).append(
      u" ]");
  return text;
}

// Applies the one chosen modifier and logs what kind of change was made, without quoting the
// value. With smNone the text is returned silently.
String TSetVariableAction::ApplyModifier(String value) {
  String r = std::move(value);
  String message;
  switch (Modifier) {
    case smNone:
      return r;
    case smTrim:
      r = Trim(r), message = u"Value trimmed.";
      break;
    case smTrimLeft:
      r = TrimLeft(r), message = u"Value left trimmed.";
      break;
    case smTrimRight:
      r = TrimRight(r), message = u"Value right trimmed.";
      break;
    case smIncludeTrailingBackSlash:
      r = IncludeTrailingPathDelimiter(r), message = u"Included trailing path delimiter on value.";
      break;
    case smExcludeTrailingBackSlash:
      r = ExcludeTrailingPathDelimiter(r), message = u"Excluded trailing path delimiter on value.";
      break;
    case smExtractFileName:
      r = ExtractFileName(r), message = u"Extracted filename from value.";
      break;
    case smExtractFilePath:
      r = ExtractFilePath(r), message = u"Extracted file path from value.";
      break;
    case smExtractFileDrive:
      r = ExtractFileDrive(r), message = u"Extracted file drive from value.";
      break;
    case smExtractFileExt:
      r = ExtractFileExt(r), message = u"Extracted file extension from value.";
      break;
    // The one modifier that treats the value as a possible list: semicolon-separated paths are
    // converted one by one.
    case smShortFileName:
      r = ShortFileNames(r), message = u"Converted to short file name.";
      break;
    case smAddQuotes:
      r = QuoteString(r), message = u"Quoted value.";
      break;
    case smAddDoubleQuotes:
      r = DoubleQuoteString(r), message = u"Double quoted value.";
      break;
    case smStripQuotes:
      r = StripQuotes(r), message = u"Quotes stripped from value.";
      break;
    case smIncrement:
    case smDeincrement: {
      // Both directions share the parsing and differ only in sign and wording. The result is
      // written back as plain digits, so "9" becomes "10" and "007" becomes "8".
      const bool up = Modifier == smIncrement;
      std::int64_t n;
      // Text that is not an integer is no failure: a warning is logged and the unchanged text goes
      // on to be stored. This early return also skips the common message at the end.
      if (!TryStrToInt64(r, n)) {
        SendMessage(up ? u"Value not incremented as it does not seem to be an integer"
                       : u"Value not decremented as it does not seem to be an integer",
                    Warning);
        return r;
      }
      r = IntToStr(up ? n + 1 : n - 1);
      message = up ? u"Value incremented." : u"Value decremented.";
      break;
    }
    case smLowerCase:
      r = LowerCase(r), message = u"Converted value to lower case.";
      break;
    case smUpperCase:
      r = UpperCase(r), message = u"Converted value to upper case.";
      break;
    // Encrypt and Decrypt are a pair under the shared modifier key; the Token property uses
    // separate routines that are given no key here.
    case smEncrypt:
      r = EncryptStringWithKey(r, kModifierKey), message = u"Encrypted value.";
      break;
    case smDecrypt:
      r = DecryptStringWithKey(r, kModifierKey), message = u"Decrypted value.";
      break;
    case smRemoveFileExt:
      r = RemoveFileExt(r), message = u"Removed file extension from value.";
      break;
  }
  // Reached by every modifier that changed the value; the branches above only set the text of the
  // message.
  SendMessage(message, Information);
  return r;
}

void TSetVariableAction::Store(String s, const IVariableNameSpacePtr& ns, const IVariablePtr& variable) {
  // Our own namespace takes the variable as looked up; another looks it up again by name.
  auto* own = InterfaceCast<TVariableNamespace>(ns.get());
  // The one place where a value is stored, so the branches below differ only in conversion and
  // wording. It captures by reference and must not outlive this call.
  const auto assign = [&](const Variant& value) {
    if (own)
      own->SetResolvedVariableValue(variable, value);
    else
      SetVariable(VariableName, value);
  };
  // Each message is composed before the value moves into the variable.
  const auto said = [this](StringView kind, StringView shown) {
    // Builds the line in one allocation by adding up the lengths of the parts first.
    static constexpr StringView kVariable = u"Variable ", kSetTo = u" set to";
    String text;
    text.reserve(kVariable.size() + VariableName.size() + kSetTo.size() + kind.size() + shown.size());
    text.append(kVariable).append(VariableName).append(kSetTo).append(kind).append(shown);
    return text;
  };
  switch (ForceType) {
    case ftDefault: {
      // A text variable keeps the text as written ("007" stays "007"); others take its type.
      const String message = said(u": ", s);
      // Only one side of the choice is evaluated, so the text is moved once. For a variable that
      // is not a string, "42" arrives as an integer and "true" as a boolean.
      assign(variable->GetVariableType() == btString ? Variant(std::move(s)) : CreateValueType(std::move(s)));
      SendMessage(message, Information);
      break;
    }
    case ftString: {
      const String message = said(u" (string): ", s);
      assign(Variant(std::move(s)));
      SendMessage(message, Information);
      break;
    }
    case ftInteger:
      // The conversion is evaluated before the store, so if it throws, the variable keeps its old
      // value and Execute logs the failure. The text is only read here, which is why the message
      // can be composed afterwards; the float and date branches work the same way.
      assign(Variant(static_cast<std::int32_t>(StrToInt(s))));
      SendMessage(said(u" (integer): ", s), Information);
      break;
    case ftFloat:
      assign(Variant(StrToFloat(s)));
      SendMessage(said(u" (float): ", s), Information);
      break;
    case ftBoolean: {
      bool b;
      // Thrown before anything is stored, so an unusable text leaves the variable as it was.
      if (!TryStrToBool(s, b)) throw EConvertError(u"'" + MessageValue(s) + u"' is not a valid boolean value");
      assign(Variant(b));
      SendMessage(said(u" (boolean): ", s), Information);
      break;
    }
    case ftDateTime:
      assign(Variant::FromDate(StrToDateTime(s)));
      SendMessage(said(u" (datetime): ", s), Information);
      break;
    case ftPassword: {
      // A password from now on: masked in every text, read literally by every expansion ("%" is a
      // character), and kept enciphered wherever the project's files keep it.
      variable->SetVariableType(btPassword);
      assign(Variant(std::move(s)));
      SendMessage(said(u" (password): ****", StringView()), Information);
      break;
    }
  }
}

bool TSetVariableAction::Execute() {
  // A text bound for a password (forced to one, or stored into a password variable) is a
  // password's text: no message of this action shows it, not even the part an expression error
  // quotes around its fault.
  bool secret = ForceType == ftPassword;
  // Picks the source of the text, then hands it through ApplyModifier to Store. Exceptions from
  // any of these steps end in the handler below, which logs them and answers false.
  try {
    if (VariableName.empty()) throw EFailAction(u"No Variable specified");
    // Looked up once: whether the variable is defined, and the type a plain store follows.
    const IVariableNameSpacePtr ns = GetVariableNameSpace();
    const IVariablePtr variable = ns ? ns->ResolveVariable(VariableName) : nullptr;
    if (!variable) throw EFailAction(u"Variable " + VariableName + u" no longer defined.");
    // Widens the flag once the variable's type is known. With ApplyToExisting the new value is not
    // what gets stored, so the type of the variable does not make it a secret. The flag lives
    // outside the try because the handler needs it.
    secret = secret || (!ApplyToExisting && variable->GetVariableType() == btPassword);
    const auto expandSecret = [this] {
      try {
        // The original exception is replaced, not passed on, since the handler below logs whatever
        // message reaches it.
        return ExpandExpression(NewValue, true);
      } catch (const std::exception&) {
        throw EFailAction(u"The text of the password could not be expanded (the error is not shown: it quotes "
                          u"the text). A \"%\" that is part of a password is written \"%%\".");
      }
    };
    String s;
    if (ApplyToExisting) {
      // The current value is read by expanding a reference to the variable itself, and NewValue is
      // ignored. It then takes the normal route: a string variable holding "41" with the increment
      // modifier is stored as "42", and with no modifier only ForceType has an effect.
      s = ExpandExpression(u"%" + VariableName + u"%", true);
    } else if (ForceType == ftPassword) {
      // The password is the expanded text (or the text as written when expanding is off); the
      // store makes the variable a password, so that text is registered and never expanded again.
      s = DoExpandExpression ? expandSecret() : NewValue;
      // Registered before ApplyModifier and Store, so the registry knows the text before either of
      // them logs anything.
      TSecretRegistry::Add(s);
    } else if (DoExpandExpression && secret) {
      s = expandSecret();
    } else if (DoExpandExpression) {
      String ref;
      // A lone reference is read directly instead of through expansion, which makes the variable's
      // real type available and not just its text.
      if (SingleReference(NewValue, ref)) {
        const Variant r = GetVariableValue(ref);
        s = GetVariableAsString(ref);
        // A date stored as a date is copied as a value, which avoids turning it into text and
        // parsing it back. This path returns at once, without ApplyModifier, Store or the closing
        // success line.
        if (r.VarType() == varDate && ForceType == ftDateTime) {
          SetVariable(VariableName, r);
          SendMessage(u"Variable " + VariableName + u" set to (datetime): " + s, Information);
          return true;
        }
      } else {
        s = ExpandExpression(NewValue, true);
      }
    } else {
      // With expansion off the text is stored as written, percent signs included.
      s = NewValue;
    }
    Store(ApplyModifier(std::move(s)), ns, variable);
  } catch (const std::exception& e) {
    // A secret never reaches the log, not even in the failure line.
    const String shown = secret ? String(cMaskedSecret) : NewValue;
    SendMessage(u"Unable to Set Variable : " + VariableName + u" to : " + shown, Error);
    SendMessage(ExceptionMessage(e), Error);
    return false;
  }
  SendMessage(u"Success", Success);
  return true;
}

void TSetVariableAction::GetPropertyAlias(TStringList& list) {
  TZBAction::GetPropertyAlias(list);
  // The part before "=" repeats the property name given in the metadata below, so a renamed
  // property has to be changed in both places.
  for (const char16_t* line : {u"[Variable]", u"VariableName=Variable Name", u"NewValue=New Value", u"Modifier=Modifier",
                               u"ApplyToExisting=Apply To Existing", u"ForceType=Force Type",
                               u"DoExpandExpression=Expand Expression"})
    list.Add(line);
}

void TSetVariableAction::GetPropertyHelp(TStringList& list) {
  TZBAction::GetPropertyHelp(list);
  for (const char16_t* line :
       {u"VariableName=The name of the variable to set",
        u"NewValue=The new value to set the variable to, this may include variables (e.g %PROJECTDIR%\\test ",
        u"Modifier=Modifiers can change the value in some way - for example the Trim modifier will remove white space "
        u"from the variable on both the left and right hand side before setting the value",
        u"ApplyToExisting=The modifier is applied to the current value of the variable, rather than using the New "
        u"Value",
        u"ForceType=Use this to force Taskelo to set the variable as a specific type (eg. Integer, Boolean).  Use this "
        u"when the variable is going to be used in a script or the condition property of an action",
        u"DoExpandExpression=Variables in the New Value field will be expanded if this option is checked"})
    list.Add(line);
}

TASKELO_DEFINE_META(TSetVariableAction, TZBAction) {
  meta.ClassAttr<SerializeAs>(u"action.variable.set");
  meta.ClassAttr<ActionNameAttribute>(
      u"Set Variable",
      u"Assign Modify Encrypt Decrypt Trim Quote Increment Decrement Lowercase Uppercase Blowfish");
  // NewValue and Token give access to the same text, plain and enciphered. Each has its own Stored
  // test that decides whether it is written.
  meta.Property(u"NewValue", &TSetVariableAction::NewValue).Stored(&TSetVariableAction::IsNewValueStored);
  // The getter is not const, so the lambda casts the constness away to call it.
  meta.PropertyFn<String>(
          u"Token", [](const TSetVariableAction& a) { return const_cast<TSetVariableAction&>(a).GetToken(); },
          [](TSetVariableAction& a, const String& v) { a.SetToken(v); })
      .Stored(&TSetVariableAction::IsTokenStored);
  meta.Property(u"VariableName", &TSetVariableAction::VariableName).TypeName(u"TVariableName");
  meta.Property(u"Modifier", &TSetVariableAction::Modifier).Default(Variant(std::int32_t{smNone}));
  meta.Property(u"ApplyToExisting", &TSetVariableAction::ApplyToExisting).Default(false);
  meta.Property(u"ForceType", &TSetVariableAction::ForceType).Default(Variant(std::int32_t{ftDefault}));
  meta.Property(u"DoExpandExpression", &TSetVariableAction::DoExpandExpression).Default(true);
}

// --- Append To Variable ---

void TAppendToVariableAction::GetHiddenProperties(TStringList& list) {
  TZBAction::GetHiddenProperties(list);
  // These three remain as properties so that stored values can be read, but they are replaced by
  // Separator and VariableName and so are not shown.
  for (const char16_t* name : {u"SeparateWithCRLF", u"SeparateWithTAB", u"TheVariable"}) list.Add(name);
}

// Carries the two older flags over to Separator once the properties are in. If both are set, CRLF
// wins; if neither is, Separator keeps its loaded value. Clearing the flags afterwards keeps them
// from overriding a Separator chosen later.
void TAppendToVariableAction::Loaded() {
  TZBAction::Loaded();
  if (SeparateWithCRLF)
    Separator = sepCRLF;
  else if (SeparateWithTAB)
    Separator = sepTab;
  SeparateWithCRLF = SeparateWithTAB = false;
}

bool TAppendToVariableAction::Validate(const IZBActionValidationErrorPtr& error) {
  // Both settings are checked before returning, so the user sees both problems at once. The error
  // object must not be null here.
  bool ok = true;
  if (VariableName.empty()) {
    error->AddError(u"VariableName", u"No variable Selected", nullptr);
    ok = false;
  }
  if (NewValue.empty()) {
    error->AddError(u"Text to Append", u"No text provided.", nullptr);
    ok = false;
  }
  return ok;
}

bool TAppendToVariableAction::Execute() {
  try {
    if (VariableName.empty()) throw EFailAction(u"No Variable specified");
    if (!IsVariableDefined(VariableName))
      throw EFailAction(u"Variable " + VariableName + u" is not defined or in scope.");
    // Only the new text is expanded; the variable's present content is not read by this action.
    const String text = ExpandVariables ? ExpandExpression(NewValue, true) : NewValue;
    const String sep = Separator == sepCRLF ? kCrLf : Separator == sepTab ? String(u"\t") : String();
    IVariableNameSpacePtr ns = GetVariableNameSpace();
    if (!ns) throw EFailAction(u"Variable " + VariableName + u" is not defined or in scope.");
    // The separator and the text are passed on together instead of reading, joining and writing
    // the value here, so the namespace does the joining and decides how the separator is applied.
    ns->AppendToVariable(VariableName, sep, Variant(text));
  } catch (const std::exception& e) {
    SendMessage(u"Unable to Append to Variable : " + VariableName + u" to : " + NewValue, Error);
    SendMessage(ExceptionMessage(e), Error);
    return false;
  }
  SendMessage(u"Value appended to variable : " + VariableName, Success);
  return true;
}

TASKELO_DEFINE_META(TAppendToVariableAction, TZBAction) {
  meta.ClassAttr<SerializeAs>(u"action.variable.append");
  meta.ClassAttr<ActionNameAttribute>(u"Append To Variable", u"Assign Modify Set Variable");
  // Stored(false) on this and the next two properties means that they are accepted when a project
  // is read but are not written again. TheVariable is a second name for VariableName and has no
  // field of its own.
  meta.Property(u"SeparateWithCRLF", &TAppendToVariableAction::SeparateWithCRLF).Stored(false);
  meta.Property(u"SeparateWithTAB", &TAppendToVariableAction::SeparateWithTAB).Stored(false);
  meta.PropertyFn<String>(
          u"TheVariable", [](const TAppendToVariableAction& a) { return a.VariableName; },
          [](TAppendToVariableAction& a, const String& v) { a.VariableName = v; })
      .Stored(false);
  meta.Property(u"ExpandVariables", &TAppendToVariableAction::ExpandVariables).Default(true);
  meta.Property(u"NewValue", &TAppendToVariableAction::NewValue);
  meta.Property(u"VariableName", &TAppendToVariableAction::VariableName).TypeName(u"TVariableName");
  meta.Property(u"Separator", &TAppendToVariableAction::Separator).Default(Variant(std::int32_t{sepNone}));
}

// --- Reset Variable to Default ---

bool TZBResetVariableAction::Execute() {
  try {
    // The default is handed over as it was returned: this action neither expands it nor converts
    // its type.
    SetVariable(ZBVariable, Variant(GetVariableDefaultValue(ZBVariable)));
  } catch (const std::exception& e) {
    SendMessage(u"An error occured. The variable could not reset : ", Error);
    SendMessage(ExceptionMessage(e), Error);
    return false;
  }
  return true;
}

TASKELO_DEFINE_META(TZBResetVariableAction, TZBAction) {
  meta.ClassAttr<SerializeAs>(u"action.variable.reset");
  meta.ClassAttr<ActionNameAttribute>(u"Reset Variable to Default");
  meta.Property(u"ZBVariable", &TZBResetVariableAction::ZBVariable).TypeName(u"TVariableName");
}

// --- If Variable Defined ---

bool TZBIfVariableDefined::Execute() {
  String name;
  // The name is expanded first, so the variable to look for can itself come from a variable. A
  // name that cannot be expanded fails the action whatever the other settings are.
  if (!TryExpandExpression(u"Variable Name", ZBVariable, name, true)) return false;
  // The finding is kept in the action because GetNextActionSource is asked separately and decides
  // from the test again.
  FDefined.store(IsVariableDefined(name));
  SendMessage(u"Variable " + name + (FDefined.load() ? u" is defined." : u" is not defined."), Information);
  // There are two ways to act on an unmet test. With FailIfNotDefined the action fails and logs
  // why; without it the action succeeds, is marked as skipped and has its children passed over.
  if (FailIfNotDefined) {
    if (TestResult()) return true;
    SendMessage(Invert ? u"Failing because variable is already defined." : u"Failing because variable is not defined.",
                Error);
    return false;
  }
  if (!TestResult()) SetActionStatus(bsCompletedSkipped);
  return true;
}

void TZBIfVariableDefined::GetNextActionSource(TZBNextActionSourceState state, TZBNextAction& next) {
  // Matters only before the children: an unmet test sends the walk past them, while every other
  // case keeps the next action already chosen.
  if (state == nsBeforeChildren && !TestResult()) next = naParentNextSibling;
}

TASKELO_DEFINE_META(TZBIfVariableDefined, TZBAction) {
  meta.ClassAttr<SerializeAs>(u"action.variable.ifdefined");
  meta.ClassAttr<ActionNameAttribute>(u"If Variable Defined");
  meta.Property(u"FailIfNotDefined", &TZBIfVariableDefined::FailIfNotDefined).Default(false);
  meta.Property(u"ZBVariable", &TZBIfVariableDefined::ZBVariable).TypeName(u"TVariableName");
  meta.Property(u"Invert", &TZBIfVariableDefined::Invert).Default(false);
}

// --- Define Variable (deprecated) ---

bool TZBDefineVariableAction::Execute() {
  auto project = Supports<IZBProject>(GetProject());
  IVariableNameSpacePtr ns = project ? project->GetVariables() : nullptr;
  // Thrown outside any try in this method, so a missing project reaches the caller as an exception
  // and not as a logged false.
  if (!ns) throw EFailAction(u"No project to define the variable in.");
  String name;
  if (!TryExpandExpression(u"Variable Name", ZBVariable, name, true)) return false;
  // Starts as the text written in the property and is replaced only when expansion is switched on.
  String def = DefaultValue;
  if (ExpandExpressionBeforeSetting && !TryExpandExpression(u"Default Value", DefaultValue, def, false)) return false;
  if (auto objects = project->GetProjectObjectList()) {
    // Variables and project objects must not share a name, so an object of this name ends the
    // action before a variable is looked up or added.
    if (objects->FindObjectByName(name)) {
      SendMessage(u"A project object named " + name + u" is already defined in this project.", Error);
      return false;
    }
  }
  // An existing variable is not added again. It is an error only with FailIfAlreadyDefined;
  // otherwise a warning is logged, the optional updates run and the action succeeds.
  if (IVariablePtr existing = ns->GetVariable(name)) {
    if (FailIfAlreadyDefined) {
      SendMessage(u"Error: Variable " + name + u" is already defined.", Error);
      return false;
    }
    SendMessage(u"Warning: Variable " + name + u" is already defined.", Warning);
    // Despite its name, this setting takes effect when the variable is already defined, which is
    // also how its caption words it.
    if (SetDefaultIfUndefined) {
      SendMessage(u"Setting default to " + def, Information);
      const Variant current = existing->GetAsVariant();
      // Decided before the default is replaced, because the old default is what the value is
      // compared with. With default "a" and new default "b", a value of "a" or null becomes "b",
      // while a value of "x" stays and only the default changes.
      const bool unchanged = current.IsNull() || current.AsString() == existing->GetDefaultValue();
      if (unchanged) existing->SetAsString(def);
      existing->SetDefaultValue(def);
    }
    // Updates the macro, persistence and environment options only; the type and format string of
    // an existing variable stay as they are.
    if (SetOptionsIfDefined) {
      auto flag = [](bool b) { return String(b ? u"True" : u"False"); };
      SendMessage(u"Setting variable options...", Information);
      SendMessage(u"Setting Macro to " + flag(Macro), Information);
      existing->SetIsMacro(Macro);
      SendMessage(u"Setting Persistent to " + flag(Persistent), Information);
      existing->SetIsPersistent(Persistent);
      SendMessage(u"Setting \"Make Available as Environment\" to " + flag(EnvironmentVariable), Information);
      existing->SetMakeEnv(EnvironmentVariable);
    }
    return true;
  }
  IVariablePtr v = ns->AddVariable(name, u"Runtime Defined", BasicType, FormatString, def, EnvironmentVariable, Macro,
                                   Persistent, String(), String());
  // The text was passed above as the default; this sets the current value as well.
  v->SetAsString(def);
  SendMessage(u"New project variable " + name + u" defined.", Success);
  if (!def.empty()) SendMessage(u"Default value : " + def, Success);
  // For an included project the definition is also recorded with the project, with the same
  // settings that were just used for the variable.
  if (project->GetIsIncluded())
    project->AddRuntimeDefinedVariable(name, BasicType, FormatString, def, EnvironmentVariable, Macro, Persistent);
  return true;
}

void TZBDefineVariableAction::GetPropertyAlias(TStringList& list) {
  TZBAction::GetPropertyAlias(list);
  for (const char16_t* line :
       {u"[Define Variable]", u"ZBVariable=New Variable Name", u"VariableType=Variable Type",
        u"DefaultValue=Default Value", u"EnvironmentVariable=Environment Variable", u"Macro=Is Macro",
        u"Persistent=Is Persistent", u"FailIfAlreadyDefined=Fail if already defined",
        u"SetDefaultIfUndefined=Set default if defined",
        u"ExpandExpressionBeforeSetting=Expand expression before setting"})
    list.Add(line);
}

void TZBDefineVariableAction::GetPropertyHelp(TStringList& list) {
  TZBAction::GetPropertyHelp(list);
  for (const char16_t* line :
       {u"ZBVariable=The name of the new variable to define", u"DefaultValue=The default value to assign to the variable",
        u"EnvironmentVariable=Make available as an Windows Environment Variable",
        u"Macro=Macro variables are fully re-evaluated ever time they are used",
        u"Persistent=The value of a persistent variable is automatically saved and loaded when the project is closed "
        u"and opened",
        u"FailIfAlreadyDefined=Fail the action if the variable is already defined",
        u"SetDefaultIfUndefined=If the variable is already defined, then set it's value to the default value specified",
        u"ExpandExpressionBeforeSetting=Determins if the variable value will be expanded or not"})
    list.Add(line);
}

TASKELO_DEFINE_META(TZBDefineVariableAction, TZBAction) {
  meta.ClassAttr<SerializeAs>(u"action.variable.define");
  meta.ClassAttr<ActionNameAttribute>(u"Define Variable (Deprecated)");
  meta.Property(u"ZBVariable", &TZBDefineVariableAction::ZBVariable);
  meta.Property(u"DefaultValue", &TZBDefineVariableAction::DefaultValue);
  meta.Property(u"EnvironmentVariable", &TZBDefineVariableAction::EnvironmentVariable).Default(false);
  meta.Property(u"Macro", &TZBDefineVariableAction::Macro).Default(false);
  meta.Property(u"Persistent", &TZBDefineVariableAction::Persistent).Default(false);
  meta.Property(u"FailIfAlreadyDefined", &TZBDefineVariableAction::FailIfAlreadyDefined).Default(false);
  // This one is on by default, so redefining a variable also updates its default unless it is
  // switched off.
  meta.Property(u"SetDefaultIfUndefined", &TZBDefineVariableAction::SetDefaultIfUndefined).Default(true);
  meta.Property(u"SetOptionsIfDefined", &TZBDefineVariableAction::SetOptionsIfDefined).Default(false);
  meta.Property(u"ExpandExpressionBeforeSetting", &TZBDefineVariableAction::ExpandExpressionBeforeSetting)
      .Default(false);
  meta.Property(u"BasicType", &TZBDefineVariableAction::BasicType).Default(Variant(std::int32_t{btVariant}));
  meta.Property(u"FormatString", &TZBDefineVariableAction::FormatString);
}

void RegisterVariableActions() {
  // The initialiser of a local static runs once, even when several threads arrive together, so
  // repeated calls do not add the registration twice.
  static const bool added = [] {
    AddCoreActionRegistration(u"VariableActions", [] {
      // The classes are made known to serialisation first and then offered through the action
      // service. A new action needs an entry in both groups.
      TSerializationRegistry::RegisterClass<TSetVariableAction>();
      TSerializationRegistry::RegisterClass<TAppendToVariableAction>();
      TSerializationRegistry::RegisterClass<TZBResetVariableAction>();
      TSerializationRegistry::RegisterClass<TZBIfVariableDefined>();
      TSerializationRegistry::RegisterClass<TZBDefineVariableAction>();
      auto service = ActionService();
      service->RegisterAction(u"Variables", &TSetVariableAction::MetaClass(), u"HSETVARIABLE");
      service->RegisterAction(u"Variables", &TAppendToVariableAction::MetaClass(), u"HSETVARIABLE");
      service->RegisterAction(u"Variables", &TZBResetVariableAction::MetaClass(), u"RESETVARIABLE");
      service->RegisterAction(u"Variables", &TZBIfVariableDefined::MetaClass(), u"IFVARDEFINED");
      service->RegisterAction(u"Variables", &TZBDefineVariableAction::MetaClass(), u"DEFINEVARIABLE");
    });
    return true;
  }();
  (void)added;
}

}  // namespace taskelo
