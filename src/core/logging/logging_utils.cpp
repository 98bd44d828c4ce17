/*
 * Splits a file name into folder, base name and extension by position, then builds cleaned names
 * from those parts. BaseStart and ExtStart find the cut points and Sanitise works from them, so
 * the name functions agree on where an extension begins. The SQL text helper is separate and runs
 * its replacements over a copy. Nothing here touches the disk or keeps state.
 */
#include "core/logging/logging_utils.h"

namespace taskelo {

namespace {

// Index just past the last folder separator (0 when none).
std::size_t BaseStart(const String& fileName) {
  auto p = fileName.find_last_of(u"/\\");
  return p == String::npos ? 0 : p + 1;
}

// Index of the extension's dot in the base name, npos when there is none.
std::size_t ExtStart(const String& fileName) {
  // A dot in the folder part does not count: in "logs.old/run" the dot is at 4 and the base starts
  // at 9, so there is no extension.
  auto dot = fileName.rfind(u'.');
  if (dot == String::npos || dot < BaseStart(fileName)) return String::npos;
  return dot;
}

bool IsKept(char16_t c, bool keepSpaceAndDash) {
  if ((c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || c == u'_') return true;
  return keepSpaceAndDash && (c == u' ' || c == u'-');
}

// "out/My-Log 1.txt" gives "out/My_Log_1", or "out/My-Log 1" when keepSpaceAndDash is set.
String Sanitise(const String& fileName, bool keepSpaceAndDash) {
  std::size_t base = BaseStart(fileName);
  std::size_t ext = ExtStart(fileName);
  String result = fileName.substr(0, base);
  String name = fileName.substr(base, ext == String::npos ? String::npos : ext - base);
  for (char16_t& c : name)
    if (!IsKept(c, keepSpaceAndDash)) c = u'_';
  return result + name;
}

// The search resumes behind the inserted text, so a replacement that contains what is not replaced
// again. what must not be empty, since an empty text is found at every position.
void ReplaceAll(String& s, const String& what, const String& with) {
  for (std::size_t p = s.find(what); p != String::npos; p = s.find(what, p + with.size())) s.replace(p, what.size(), with);
}

}  // namespace

String SanitiseTextOld(const String& fileName) { return Sanitise(fileName, false); }

String SanitiseText(const String& fileName) { return Sanitise(fileName, true); }

String SanitiseLogFileName(const String& fileName) {
  std::size_t ext = ExtStart(fileName);
  return SanitiseText(fileName) + (ext == String::npos ? String() : fileName.substr(ext));
}

String SafeSQLString(const String& text) {
  String s = text;
  ReplaceAll(s, u"'", u" ");
  ReplaceAll(s, u"\"", u" ");
  ReplaceAll(s, u"\r\n", u" ");
  return s;
}

bool IsZBLogArchiveDB(const String& fileName) {
  std::size_t ext = ExtStart(fileName);
  if (ext == String::npos) return false;
  String e = LowerCase(fileName.substr(ext));
  return e == u".log5" || e == u".log4";
}

}  // namespace taskelo
