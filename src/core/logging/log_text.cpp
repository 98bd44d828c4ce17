/*
 * Splits log text into lines and turns status and tag numbers into display words.
 */
#include "core/logging/log_text.h"

namespace taskelo {

std::vector<String> SplitLogLines(const String& text) {
  std::vector<String> lines;
  String line;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char16_t c = text[i];
    if (c == u'\r' || c == u'\n') {
      lines.push_back(line);
      line.clear();
      // Skips the second half of a CR LF pair, which would otherwise add an empty line.
      if (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') ++i;
    } else {
      line += c;
    }
  }
  // Added even when empty: a text ending in a line break gives a last empty line, and an empty
  // text gives one.
  lines.push_back(line);
  return lines;
}

String LogStatusText(int status) {
  switch (status) {
    case 3: return u"Running";
    case 4: return u"Skipped";
    case 6: return u"Error";
    case 7: return u"Error Ignored";
    case 9: return u"Skipped";
    // An unlisted status reads as Completed, while an unlisted tag reads as Unknown.
    default: return u"Completed";
  }
}

String LogTagText(int tag) {
  switch (tag) {
    case 0: return u"Information";
    case 1: return u"Success";
    case 2: return u"Warning";
    case 3: return u"Error";
    case 4: return u"Debug";
    default: return u"Unknown";
  }
}

}  // namespace taskelo
