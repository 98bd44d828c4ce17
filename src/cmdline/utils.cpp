/*
 * Splits and wraps text and asks Linux about the running process: the terminal width through
 * ioctl, the program's path and arguments through /proc. The functions share no state. A failed
 * query gives a fallback instead of an error: INT_MAX columns, an empty name or an empty argument
 * list.
 */
#include "cmdline/utils.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <fstream>
#include <iterator>
#include <string>

#include "core/base/io/path.h"

namespace taskelo {

std::vector<String> TStringUtils::Split(StringView theString, StringView separator) {
  std::vector<String> pieces;
  if (separator.empty()) {
    if (!theString.empty()) pieces.emplace_back(theString);
    return pieces;
  }
  std::size_t start = 0;
  while (start <= theString.size()) {
    std::size_t found = theString.find(separator, start);
    std::size_t end = found == StringView::npos ? theString.size() : found;
    // Empty pieces are dropped here: "a;;b;" split at ";" gives "a" and "b".
    if (end > start) pieces.emplace_back(theString.substr(start, end - start));
    if (found == StringView::npos) break;
    start = found + separator.size();
  }
  return pieces;
}

String WrapText(StringView text, StringView breakChars, std::int64_t maxCol) {
  if (maxCol < 1) maxCol = 1;
  const auto limit = static_cast<std::size_t>(std::min<std::int64_t>(maxCol, INT_MAX));
  auto isBreak = [&](char16_t c) { return breakChars.find(c) != StringView::npos; };
  String out;
  String line;
  auto flushFront = [&](std::size_t count) {
    out.append(line, 0, count);
    out += u"\r\n";
    line.erase(0, count);
  };
  for (char16_t c : text) {
    if (c == u'\r' || c == u'\n') {
      out += line;
      out += c;
      line.clear();
      continue;
    }
    line += c;
    while (line.size() > limit) {
      // The last break that keeps the line within the limit ...
      std::size_t cut = 0;
      // With limit 5 and a space as break character, "ab cd " is one too long; the search stops at
      // p = 3, so "ab " goes out and "cd " stays.
      for (std::size_t p = limit; p > 0; --p) {
        if (isBreak(line[p - 1])) {
          cut = p;
          break;
        }
      }
      // ... or, for a run longer than the limit, the first break after it.
      if (cut == 0) {
        for (std::size_t p = limit + 1; p <= line.size(); ++p) {
          if (isBreak(line[p - 1])) {
            cut = p;
            break;
          }
        }
      }
      // No break character yet: the line keeps growing until one arrives or the text ends.
      if (cut == 0) break;
      flushFront(cut);
    }
  }
  out += line;
  return out;
}

std::int64_t GetConsoleWidth() {
  winsize size{};
  if (isatty(STDOUT_FILENO) && ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return INT_MAX;
}

String GetProgramName() {
  char buffer[PATH_MAX];
  // readlink adds no terminating zero, so the name is built from the returned length.
  ssize_t n = readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
  if (n <= 0) return String();
  String name = ExtractFileName(FromUTF8(std::string_view(buffer, static_cast<std::size_t>(n))));
  return LowerCase(ChangeFileExt(name, String()));
}

std::vector<String> GetProgramArguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<String> args;
  std::size_t start = 0;
  bool first = true;
  while (start < all.size()) {
    std::size_t end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    // The first entry is the program path. An empty argument still counts and is passed on as an
    // empty string.
    if (!first) args.push_back(FromUTF8(std::string_view(all).substr(start, end - start)));
    first = false;
    start = end + 1;
  }
  return args;
}

}  // namespace taskelo
