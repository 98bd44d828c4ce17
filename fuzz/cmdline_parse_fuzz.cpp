// Command lines and parameter files are outside input: any arguments, with any separator and
// any parameter-file content (including files that name themselves), must give a result with
// messages, never a crash or a hang. Usage text is wrapped from the same bytes.
//
// Input: byte 0 chooses the separator; the rest is split at the first 0x01 byte into the
// command line (one argument per line) and the parameter file's content. "{F}" anywhere stands
// for the parameter file's path.
#include <unistd.h>

#include <climits>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cmdline/options.h"
#include "core/base/string_list.h"
#include "core/base/strings.h"

namespace taskelo {
namespace {

String Substitute(std::string_view bytes, const std::string& path) {
  std::string text(bytes);
  for (std::size_t at = text.find("{F}"); at != std::string::npos; at = text.find("{F}", at + path.size()))
    text.replace(at, 3, path);
  return FromUTF8(text);
}

void Register() {
  static bool done = false;
  if (done) return;
  done = true;
  TOptionsRegistry::RegisterOption<String>(u"out", u"o", u"output file", nullptr);
  TOptionsRegistry::RegisterOption<bool>(u"verbose", u"v", u"chatty", nullptr)->MarkedInUsage();
  TOptionsRegistry::RegisterOption<int>(u"count", u"c", u"how many", nullptr)->Required();
  TOptionsRegistry::RegisterOption<double>(u"ratio", u"", u"a number", nullptr);
  TOptionsRegistry::RegisterOption<String>(u"params", u"p", u"parameter file", nullptr)->IsOptionFile();
  TOptionsRegistry::RegisterUnNamedOption<String>(u"input", u"first positional", nullptr)->Required();
  auto build = TOptionsRegistry::RegisterCommand(u"Build", u"b", u"builds things", u"help", u"build <target>");
  build.RegisterUnNamedOption<std::int64_t>(u"target", u"what to build", nullptr)->Required();
  build.RegisterOption<String>(u"out", u"", u"shadowing output", nullptr);
  build.RegisterUnNamedOption<String>(u"file", u"a parameter file", nullptr)->IsOptionFile();
  build.GetExamples().Add(u"build 1");
  TOptionsRegistry::RegisterCommand(u"hidden", u"", u"not listed", u"", u"hidden", false);
}

}  // namespace
}  // namespace taskelo

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace taskelo;
  if (size == 0) return 0;
  Register();
  static const std::string path =
      (std::filesystem::temp_directory_path() / ("cmdline-fuzz-" + std::to_string(getpid()) + ".txt")).string();

  static const String separators[] = {u":", u" ", u"=", u"::", u""};
  TOptionsRegistry::SetNameValueSeparator(separators[data[0] % 5]);
  TOptionsRegistry::SetConsoleWidth(data[0] & 0x80 ? 40 + (data[0] & 0x3F) : INT_MAX);

  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::size_t split = rest.find('\x01');
  std::string_view line = rest.substr(0, split);
  std::string_view file = split == std::string_view::npos ? std::string_view() : rest.substr(split + 1);
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    const std::string content = ToUTF8(Substitute(file, path));
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
  }
  const std::vector<String> args = SplitLines(Substitute(line, path));

  auto result = TOptionsRegistry::Parse(args);
  (void)result->GetErrorText();
  (void)result->GetCommandName();
  (void)result->GetErrors();

  auto help = TOptionsRegistry::RegisterOption<String>(u"fuzzhelp", u"", FromUTF8(line), nullptr);
  std::size_t lines = 0;
  TOptionsRegistry::PrintUsage(u"build", [&](const String&) { ++lines; });
  TOptionsRegistry::PrintUsage([&](const String&) { ++lines; }, true);
  // Put the registry back as it was: the help option is registered again next time.
  auto global = TOptionsRegistry::GetDefaultCommand();
  TOptionList keep = global->GetRegisteredOptions();
  TOptionList positional = global->GetUnNamedOptions();
  global->Clear();
  for (auto& option : positional) global->AddOption(option);
  for (auto& option : keep)
    if (option != help) global->AddOption(option);
  return 0;
}
