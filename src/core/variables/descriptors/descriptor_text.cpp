/*
 * Gives texts their members. A lookup by name builds a function descriptor that holds its parent,
 * and the parent's text is read only when that function runs. Results made from a text pass
 * through Derived, so the secret registry hears of each new text before the caller gets it. Length
 * is the exception: it is worked out during the lookup.
 */
#include "core/variables/descriptors/descriptor_text.h"

#include "core/base/secrets/secret_registry.h"

#include "core/variables/descriptors/descriptor_function.h"
#include "core/variables/descriptors/descriptor_integer.h"

namespace taskelo {

namespace {

bool IsWhiteSpaceOrControl(char16_t c) {
  if (c <= u' ' || (c >= 0x7F && c <= 0xA0)) return true;  // C0, space, DEL, C1, no-break space
  switch (c) {
    case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000: case 0xFEFF:
      return true;
    default:
      // The range ends at U+200A, so the zero-width space U+200B is kept.
      return c >= 0x2000 && c <= 0x200A;
  }
}

// A text a function made from another: a secret's upper case or part is a secret as well.
String Derived(const String& source, String result) {
  TSecretRegistry::AddDerived(source, result);
  return result;
}

// A "string" function whose result is computed from the parent's text; a parent value that is
// not a text is passed through unchanged.
IDescriptorPtr Transform(const IDescriptorPtr& parent, String (*op)(StringView)) {
  // The operation is a plain function pointer, so the lambdas handed in cannot capture anything; a
  // function that needs the call's arguments, such as SubString, is built separately.
  return TFunctionDescriptor::Create(parent, u"string", [op](const IDescriptorPtr& p, const std::vector<String>&) {
    TDescriptorValue value = p ? p->GetValue() : TDescriptorValue();
    if (!value.IsString()) return value;
    const String source = value.AsString();
    return TDescriptorValue(Derived(source, op(source)));
  });
}

// Unlike Transform, this converts a value that is not a text; without a parent the text is empty.
String TextOf(const IDescriptorPtr& parent) { return parent ? VarToStr(parent->GetValue()) : String(); }

String SubStringOf(const String& text, const std::vector<String>& params) {
  // With fewer than two arguments the whole text comes back. SubString(2, 3) of "abcdef" gives
  // "bcd", as positions count from 1.
  if (text.empty() || params.size() < 2) return text;
  int start = 1, count = 0;
  if (!TryStrToInt(params[0], start)) start = 1;
  if (!TryStrToInt(params[1], count)) count = 0;
  // A count that is not a number has become 0 by now, so it gives the empty text, while an
  // unreadable start merely falls back to 1.
  if (count <= 0) return String();
  // Raising a start below 1 does not shorten the count: start 0 with count 3 still takes the first
  // three characters.
  return Copy(text, start < 1 ? 1 : start, count);
}

}  // namespace

// Moves b and e inwards and copies what lies between. For " a b " with both sides on, b stops at 1
// and e at 4, which leaves "a b". In a blank text b reaches e, so the second loop does nothing and
// the result is empty.
String TrimWhiteSpace(StringView s, bool left, bool right) {
  std::size_t b = 0, e = s.size();
  if (left)
    while (b < e && IsWhiteSpaceOrControl(s[b])) ++b;
  if (right)
    while (e > b && IsWhiteSpaceOrControl(s[e - 1])) --e;
  return String(s.substr(b, e - b));
}

// Length and Contains are not handled here; each caller has to offer those itself.
bool TryGetTextFunctionMember(const IDescriptorPtr& parent, const String& name, IDescriptorPtr& member) {
  member.reset();
  if (SameText(name, u"ToUpper")) member = Transform(parent, [](StringView s) { return AnsiUpperCase(s); });
  else if (SameText(name, u"ToLower")) member = Transform(parent, [](StringView s) { return AnsiLowerCase(s); });
  else if (SameText(name, u"Trim")) member = Transform(parent, [](StringView s) { return TrimWhiteSpace(s, true, true); });
  else if (SameText(name, u"TrimLeft")) member = Transform(parent, [](StringView s) { return TrimWhiteSpace(s, true, false); });
  else if (SameText(name, u"TrimRight")) member = Transform(parent, [](StringView s) { return TrimWhiteSpace(s, false, true); });
  else if (SameText(name, u"SubString"))
    member = TFunctionDescriptor::Create(parent, u"string", [](const IDescriptorPtr& p, const std::vector<String>& params) {
      const String source = TextOf(p);
      return TDescriptorValue(Derived(source, SubStringOf(source, params)));
    });
  else if (SameText(name, u"Dummy"))
    member = TFunctionDescriptor::Create(parent, u"string", [](const IDescriptorPtr& p, const std::vector<String>& params) {
      const String source = TextOf(p);
      // The source stays unchanged beside this copy because Derived needs both the old and the new
      // text.
      String text = source;
      if (!text.empty() && !params.empty() && !params[0].empty()) text += params[0];
      return TDescriptorValue(Derived(source, std::move(text)));
    });
  return member != nullptr;
}

bool TTextDescriptor::TryGetValue(const IDescriptorPtr& descriptor, String& value) {
  if (const auto text = Supports<ITextDescriptor>(descriptor)) {
    value = text->TextValue();
    return true;
  }
  value.clear();
  return false;
}

std::vector<String> TTextDescriptor::GetMemberNames() {
  return {u"Length", u"ToUpper", u"ToLower", u"Trim", u"TrimLeft", u"TrimRight", u"SubString", u"Contains"};
}

bool TTextDescriptor::TryGetMember(const String& name, IDescriptorPtr& descriptor) {
  descriptor.reset();
  if (SameText(name, u"Length")) {
    // A snapshot: a later SetTextValue does not change a Length already handed out. It counts
    // UTF-16 units, so a character stored as a surrogate pair counts as two.
    descriptor = TIntegerDescriptor::Create(static_cast<std::int64_t>(FValue.size()));
    return true;
  }
  if (SameText(name, u"Contains")) {
    descriptor = TFunctionDescriptor::Create(Self(), u"boolean", [](const IDescriptorPtr& p, const std::vector<String>& params) {
      // Any number of arguments other than one gives false instead of raising. Pos counts from 1
      // and gives 0 when nothing is found.
      return TDescriptorValue(params.size() == 1 && Pos(params[0], TextOf(p)) > 0);
    });
    return true;
  }
  return TryGetTextFunctionMember(Self(), name, descriptor);
}

}  // namespace taskelo
