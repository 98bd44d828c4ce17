// The forms in which the run's own languages write a secret's text, so that each is masked as the
// text itself is.
//
// A script shows a password by more roads than printing it: Python's repr (a list, an error that
// quotes the value, bytes from encode()), JSON (JavaScript's JSON.stringify, Python's json.dumps),
// a URL that percent-encodes it, a full case mapping that changes its length (upper-cased "ß" is
// "SS"). Each of these writes the password's characters in another form; the registry masks every
// form as it masks the text.
//
// The forms of a text (letter case aside, which the registry's matching ignores):
// - the text, its full upper case and its full lower case (Unicode's unconditional special
//   casing: "ß" -> "SS", "ﬁ" -> "FI", "İ" -> "i̇"), and of each of these:
// - backslash-escaped as Python's repr writes a str (quote and backslash escaped, \t \n \r, other
//   control and format characters as \xNN, \uNNNN or \UNNNNNNNN) and as its ascii() writes one
//   (every character beyond ASCII escaped too);
// - the UTF-8 bytes as Python's repr writes bytes (each byte beyond ASCII as \xNN);
// - JSON as JavaScript and Python write it (\" \\ \b \f \n \r \t, other controls as \u00NN), with
//   the characters beyond ASCII as they are or as \uNNNN (Python's default, surrogate pairs beyond
//   the BMP);
// - percent-encoded UTF-8 as encodeURIComponent, encodeURI, Python's quote and quote_plus, curl's
//   escape and form encoding (URLSearchParams) write it: they differ only in which punctuation
//   stays as it is and whether a space is "+".
// Most passwords (letters, digits, a few signs) have few forms: those equal to the text or to
// one another are given once.
#pragma once

#include <vector>

#include "core/base/strings.h"

namespace taskelo {

// The distinct forms of text, the text itself first.
std::vector<String> SecretForms(StringView text);

// Unicode's full case mapping: simple mapping, except the unconditional special casing of
// SpecialCasing.txt, where one character maps to several ("ß" -> "SS").
String FullUpperCase(StringView text);
String FullLowerCase(StringView text);

}  // namespace taskelo
