// Headless Chromium for the browser tests: where it is, and the DOM of a page after loading, as
// Chromium serialises it.
#pragma once

#include <cstdio>
#include <string>

#include "core/base/io/path.h"

namespace taskelo::browser_test {

// Empty when no Chromium is installed (scripts/install-deps.sh installs it).
inline std::string FindChromium() {
  for (const char* name : {"/usr/bin/chromium", "/usr/bin/chromium-browser", "/usr/bin/google-chrome"})
    if (FileExists(FromUTF8(name))) return name;
  return {};
}

inline std::string DumpDom(const std::string& chromium, const std::string& page, const std::string& profile) {
  std::string cmd = chromium +
                    " --headless --no-sandbox --disable-gpu --disable-dev-shm-usage --no-first-run"
                    " --user-data-dir='" +
                    profile + "' --dump-dom 'file://" + page + "' 2>/dev/null";
  std::string out;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buf[4096];
    std::size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
  }
  return out;
}

// The first sign of a page that did not render cleanly (a parse error, a style sheet error,
// untransformed style sheet text); empty when there is none.
inline std::string RenderProblem(const std::string& dom) {
  for (const char* sign : {"This page contains the following errors", "parsererror", "xsl:"})
    if (dom.find(sign) != std::string::npos) return sign;
  return {};
}

}  // namespace taskelo::browser_test
