/*
 * Turns a list of arguments into calls on the matching option definitions and a list of errors.
 * Parse resets the counters and runs InternalParse; an option that names a parameter file leads
 * through InternalParseFile and ReadParameterFile back into InternalParse with the file's lines.
 * InternalValidate runs once, after all of that, so a required option may come from a file. A
 * problem with one argument is recorded and the loop goes on, so one parse can report several. The
 * positional index, the open-file stack and the read totals are shared by all levels of nesting.
 */
#include "cmdline/parser.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "cmdline/option_def.h"
#include "cmdline/utils.h"
#include "core/base/exceptions.h"
#include "core/base/format.h"
#include "core/base/scope_exit.h"
#include "core/base/string_list.h"
#include "core/base/io/files.h"
#include "core/base/io/path.h"
#include "core/base/io/streams.h"

namespace taskelo {

namespace {

bool HasOptionPrefix(StringView arg) {
  return !arg.empty() && (arg[0] == u'-' || arg[0] == u'/' || arg[0] == u'@');
}

bool IsQuote(char16_t c) { return c == u'"' || c == u'\''; }

// A value written between a matching pair of quotes loses them, once.
String Unquote(String value) {
  // The length test keeps a lone quote from matching itself. Only the outer pair goes: 'a b' gives
  // a b, and a bare pair gives an empty value.
  if (value.size() >= 2 && IsQuote(value.front()) && value.back() == value.front())
    return value.substr(1, value.size() - 2);
  return value;
}

// The current command is asked first, so its option hides a global one of the same name. Null
// means that neither knows the name.
IOptionDefinitionPtr FindOption(const ICommandDefinitionPtr& current, const ICommandDefinitionPtr& global,
                                const String& name) {
  IOptionDefinitionPtr option;
  if (current->TryGetOption(name, option)) return option;
  if (current != global && global->TryGetOption(name, option)) return option;
  return nullptr;
}

bool WasFound(const IOptionDefinitionPtr& option) {
  auto invoke = Supports<IOptionDefInvoke>(option);
  return invoke && invoke->GetWasFound();
}

String CaughtMessage(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return ExceptionMessage(e);
  } catch (...) {
    return CurrentExceptionMessage();
  }
}

}  // namespace

// --- TCommandLineParseResult ---

String TCommandLineParseResult::GetErrorText() const {
  String text;
  for (const auto& error : FErrors) {
    text += error.Message;
    text += u"\r\n";
  }
  return text;
}

String TCommandLineParseResult::GetCommandName() const { return FCommand ? FCommand->GetName() : String(); }

void TCommandLineParseResult::AddError(const String& message, int position, const String& fileName) {
  FErrors.push_back(TParseError{message, position, fileName});
}

// --- TCommandLineParser ---

TCommandLineParser::TCommandLineParser(String ANameValueSeparator)
    : FNameValueSeparator(std::move(ANameValueSeparator)) {}

ICommandLineParseResultPtr TCommandLineParser::Parse() { return Parse(GetProgramArguments()); }

ICommandLineParseResultPtr TCommandLineParser::Parse(const std::vector<String>& values) {
  // Reset here and not in InternalParse, which also runs for each parameter file: the limits cover
  // the whole command line, and positional arguments go on counting across files.
  FUnamedIndex = 0;
  FOpenFiles.clear();
  FFilesRead = 0;
  FBytesRead = 0;
  std::vector<TArgument> arguments;
  arguments.reserve(values.size());
  for (std::size_t i = 0; i < values.size(); ++i) arguments.push_back({values[i], static_cast<int>(i + 1)});
  auto result = std::make_shared<TCommandLineParseResult>();
  InternalParse(arguments, String(), *result);
  InternalValidate(*result);
  return result;
}

void TCommandLineParser::InternalParse(const std::vector<TArgument>& arguments, const String& fileName,
                                       TCommandLineParseResult& result) {
  const ICommandDefinitionPtr global = TOptionsRegistry::GetDefaultCommand();
  // Each level starts from the global options. Inside a parameter file the caller's command is not
  // current, so its options are not searched unless the file names the command itself; a command
  // named there goes into the result but does not change the caller's current one.
  ICommandDefinitionPtr current = global;
  const bool blankSeparator = FNameValueSeparator == u" ";

  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const String& arg = arguments[i].Text;
    const int position = arguments[i].Position;
    auto addError = [&](const String& message) { result.AddError(message, position, fileName); };
    if (arg.empty()) continue;

    IOptionDefinitionPtr option;
    String name;
    String value;
    const bool unnamed = !HasOptionPrefix(arg);
    if (unnamed) {
      // A command word is recognised only while none is chosen at this level. In "build build" the
      // first word selects the command, and the second is taken as a positional argument of it.
      if (current == global) {
        if (auto command = TOptionsRegistry::GetCommandByName(arg)) {
          current = command;
          result.SetCommand(command);
          FUnamedIndex = 0;
          continue;
        }
      }
      const TOptionList positional = current->GetUnNamedOptions();
      if (FUnamedIndex >= positional.size()) {
        addError(u"Unknown option : " + arg);
        continue;
      }
      option = positional[FUnamedIndex++];
      name = arg;  // the argument itself is the option's text; its value counts as empty
    } else {
      const String rest = arg.compare(0, 2, u"--") == 0 ? arg.substr(2) : arg.substr(1);
      if (blankSeparator) {
        name = rest;
        option = FindOption(current, global, name);
        if (i + 1 < arguments.size() && !HasOptionPrefix(arguments[i + 1].Text)) {
          // A flag does not swallow a following positional argument; it takes only a
          // Boolean word ("-verbose off"). Options that need a value, and unknown ones,
          // take the next argument as before.
          const String& next = arguments[i + 1].Text;
          if (!option || option->GetHasValue() || IsBooleanWord(next)) {
            value = next;
            ++i;
          }
        }
      } else {
        // The first separator splits, so with ":" the text out:c:x gives the name out and the
        // value c:x. An empty separator is not searched for, as it would match at 0 and leave an
        // empty name.
        const std::size_t at = FNameValueSeparator.empty() ? String::npos : rest.find(FNameValueSeparator);
        if (at == String::npos) {
          name = rest;
        } else {
          name = rest.substr(0, at);
          value = Unquote(rest.substr(at + FNameValueSeparator.size()));
        }
        option = FindOption(current, global, name);
      }
      if (!option) {
        addError(u"Unknown command line option : " + arg);
        continue;
      }
    }

    if (option->GetHasValue() && value.empty()) {
      addError(u"Option [" + name + u"] expected a following " + FNameValueSeparator + u"<value> but none was found");
      continue;
    }

    if (option->GetIsOptionFile()) {
      const String path = option->GetHasValue() ? value : name;
      if (!FileExists(path)) {
        addError(u"Parameter File [" + path + u"] does not exist");
        continue;
      }
      try {
        // The file's options are set at this point, between the arguments before and after it.
        // Errors in its lines are added under the file's own name; the handler below records what
        // stops the file as a whole.
        InternalParseFile(path, result);
      } catch (...) {
        addError(u"Error parsing Parameter File [" + path + u"] : " + CaughtMessage(std::current_exception()));
      }
      continue;
    }

    // A positional option is named by its display name, with the argument as its value.
    const String shownName = unnamed ? option->GetShortName() : name;
    const String shownValue = unnamed ? arg : value;
    try {
      auto invoke = Supports<IOptionDefInvoke>(option);
      if (!invoke) throw EInvalidCast(u"The option definition cannot be set");
      // Options take effect here, one by one, before InternalValidate has looked for missing ones;
      // a result with errors does not mean that nothing was set.
      invoke->Invoke(unnamed ? arg : value);
    } catch (...) {
      addError(u"Error setting option : " + shownName + u" to " + shownValue + u" : " +
               CaughtMessage(std::current_exception()));
    }
  }
}

String TCommandLineParser::ReadParameterFile(const String& path) {
  auto tooLarge = [&] {
    return EInOutError(Format(u"Parameter files may hold at most %d bytes (%d bytes in all of a command line)",
                              {MaxParameterFileSize, MaxParameterFileTotal}));
  };
  // Only a regular file has an end: a device could be read forever, and opening a pipe would
  // wait for a writer. Checked before opening and again on the open file.
  struct stat info {};
  if (stat(ToUTF8(path).c_str(), &info) != 0 || !S_ISREG(info.st_mode)) throw EInOutError(u"Not a regular file");
  TFileStream stream(path, fmOpenRead | fmShareDenyWrite);
  if (fstat(stream.Handle(), &info) != 0 || !S_ISREG(info.st_mode))
    throw EInOutError(u"Not a regular file");
  // The lesser of the limit for one file and what earlier files left of the total. FBytesRead
  // grows only by amounts within this allowance, so the difference never goes below zero.
  const std::int64_t allowed = std::min(MaxParameterFileSize, MaxParameterFileTotal - FBytesRead);
  if (info.st_size > allowed) throw tooLarge();
  // Read to the end, never past the allowance: the file may have grown since fstat, and some
  // files (under /proc) report no size at all.
  TBytes bytes(static_cast<std::size_t>(info.st_size) + 1);
  // The buffer has one byte more than the reported size: for 100 bytes it holds 101, so the read
  // that meets the end still has room and no growth is needed.
  std::int64_t filled = 0;
  for (;;) {
    // Doubles up to one byte past the allowance, which is enough to show that the file is too
    // long. With no reported size and an allowance of 10 the buffer grows 1, 2, 4, 8, 11; filling
    // all 11 throws below.
    if (filled == static_cast<std::int64_t>(bytes.size()))
      bytes.resize(std::min<std::size_t>(bytes.size() * 2, static_cast<std::size_t>(allowed) + 1));
    const std::int64_t n = stream.Read(bytes.data() + filled, static_cast<std::int64_t>(bytes.size()) - filled);
    if (n <= 0) break;
    filled += n;
    if (filled > allowed) throw tooLarge();
  }
  bytes.resize(static_cast<std::size_t>(filled));
  FBytesRead += filled;
  const TEncoding* encoding = nullptr;  // detected: a Unicode mark, else ASCII, UTF-8 or ANSI
  bool hasBOM = false;
  return TFileReader::DecodeBytes(bytes, encoding, hasBOM);
}

void TCommandLineParser::InternalParseFile(const String& path, TCommandLineParseResult& result) {
  std::error_code ec;
  // Resolves links and relative parts, so one file reached under two names compares equal.
  const std::string canonical = std::filesystem::canonical(ToUTF8(path), ec).string();
  if (ec) throw EInOutError(FromUTF8(ec.message()));
  // FOpenFiles holds only the files being read now, so naming a file twice in a row is allowed,
  // while a naming b naming a is refused.
  if (std::find(FOpenFiles.begin(), FOpenFiles.end(), canonical) != FOpenFiles.end())
    throw EInOutError(u"The parameter file names itself, directly or through another parameter file");
  if (static_cast<int>(FOpenFiles.size()) >= MaxParameterFileDepth)
    throw EInOutError(Format(u"Parameter files are nested more than %d deep", {MaxParameterFileDepth}));
  if (FFilesRead >= MaxParameterFiles)
    throw EInOutError(Format(u"More than %d parameter files in one command line", {MaxParameterFiles}));
  ++FFilesRead;
  const String text = ReadParameterFile(path);

  std::vector<TArgument> arguments;
  // Each line is one argument and is not split at blanks here, so with the blank separator an
  // option and its value go on two lines.
  const std::vector<String> lines = SplitLines(text);
  arguments.reserve(lines.size());
  for (std::size_t i = 0; i < lines.size(); ++i) arguments.push_back({lines[i], static_cast<int>(i + 1)});

  // Pushed only once the text is loaded, and popped on every way out, so the stack matches the
  // nesting even when parsing throws.
  FOpenFiles.push_back(canonical);
  const auto close = ScopeExit([this]() noexcept { FOpenFiles.pop_back(); });
  InternalParse(arguments, path, result);
}

// Checks the global options and those of the chosen command; a command that was not chosen can
// leave its required options unset.
void TCommandLineParser::InternalValidate(TCommandLineParseResult& result) {
  auto checkNamed = [&](const ICommandDefinitionPtr& command) {
    for (const auto& option : command->GetRegisteredOptions())
      if (option->GetRequired() && !WasFound(option))
        result.AddError(u"Required option [" + option->GetLongName() + u"] was not specified");
  };
  // Only the first missing positional option is reported: the later ones cannot have been
  // given either.
  auto checkPositional = [&](const ICommandDefinitionPtr& command) {
    for (const auto& option : command->GetUnNamedOptions()) {
      if (option->GetRequired() && !WasFound(option)) {
        result.AddError(u"Required parameter <" + option->GetShortName() + u"> was not specified");
        return;
      }
    }
  };
  const ICommandDefinitionPtr global = TOptionsRegistry::GetDefaultCommand();
  checkNamed(global);
  checkPositional(global);
  if (auto command = result.GetCommand()) {
    checkPositional(command);
    checkNamed(command);
  }
}

}  // namespace taskelo
