/*
 * Keeps the process-wide set of commands and usage settings, and builds the usage text from them.
 * One state object, made on first use, holds everything behind one lock; the accessors copy values
 * or shared pointers out under it and release it before the program's procedures are called.
 * Lookups use lower-cased names, while listings work on a sorted snapshot of the visible commands.
 * Parse gives the current separator to a new parser, which comes back here to find commands.
 */
#include "cmdline/options.h"

#include <algorithm>
#include <climits>
#include <map>
#include <mutex>

#include "cmdline/command_def.h"
#include "cmdline/parser.h"
#include "cmdline/utils.h"
#include "core/base/exceptions.h"
#include "core/base/sync.h"

namespace taskelo {

namespace {

// The registry's class-level state, built on first use so that no other unit's static
// initialisation can see it half made.
struct TRegistryState {
  TCriticalSection Lock;
  // Guarded by Lock.
  String FNameValueSeparator = u":";
  // This one object serves the whole process: Clear empties it but never replaces it, so the
  // parser can tell the default command by comparing pointers. It is kept out of FCommandDefs, so
  // no listing or name lookup returns it.
  ICommandDefinitionPtr FDefaultCommand =
      std::make_shared<TCommandDefImpl>(String(), String(), String(), String(), String(), false, true);
  std::map<String, ICommandDefinitionPtr> FCommandDefs;  // keyed by lower-cased name, compared exactly
  int FDescriptionTab = 35;
  // Measured once, when the state is first built; a console resized later counts only if the
  // program calls SetConsoleWidth.
  std::int64_t FConsoleWidth = GetConsoleWidth();
};

TRegistryState& State() {
  static TRegistryState state;
  return state;
}

// The visible commands, ordered by name ignoring case.
std::vector<ICommandDefinitionPtr> VisibleCommands() {
  auto& s = State();
  std::vector<std::pair<String, ICommandDefinitionPtr>> entries;
  {
    // Only the copying is done under the lock. The copied pointers keep the commands alive if
    // Clear runs while the caller is still walking the list.
    std::lock_guard guard(s.Lock);
    entries.assign(s.FCommandDefs.begin(), s.FCommandDefs.end());
  }
  std::stable_sort(entries.begin(), entries.end(),
                   [](const auto& a, const auto& b) { return CompareText(a.first, b.first) < 0; });
  std::vector<ICommandDefinitionPtr> commands;
  for (auto& entry : entries)
    if (entry.second->GetVisible()) commands.push_back(entry.second);
  return commands;
}

ICommandDefinitionPtr RequireCommand(const String& commandName) {
  auto command = TOptionsRegistry::GetCommandByName(commandName);
  if (!command) throw EArgumentException(u"Unknown command : " + commandName);
  return command;
}

// Width sums count a console width at or above 2147483647 as 2147483647.
std::int64_t WrapWidth(std::int64_t minus) {
  // With a console width of 80 and the column at 35 this gives 45; without a console, 2147483647 -
  // 35 = 2147483612.
  return std::min<std::int64_t>(TOptionsRegistry::ConsoleWidth(), INT_MAX) - minus;
}

String PadRight(String text, std::int64_t width) {
  // Text already as wide as asked is returned whole, never cut. The comparison is signed, so a
  // width of -1, which a description column of 0 gives in PrintUsage, adds nothing instead of
  // becoming a huge length.
  if (static_cast<std::int64_t>(text.size()) < width) text.append(static_cast<std::size_t>(width) - text.size(), u' ');
  return text;
}

// Lays out one option as a left part padded to the description column, followed by its help text.
// An option output with short name o and a value gives " -output|-o:<output>" plus two blanks, 22
// characters, so 13 more blanks bring it to column 35.
void PrintOption(const IOptionDefinitionPtr& option, const TLineProc& proc) {
  const int tab = TOptionsRegistry::DescriptionTab();
  std::vector<String> lines;
  for (auto& line : TStringUtils::Split(WrapText(option->GetHelpText(), u"\t ,-", WrapWidth(tab) - 1), u"\r\n"))
    lines.push_back(Trim(line));

  String start;
  if (option->GetIsUnnamed()) {
    start = u" <" + option->GetShortName() + u">";
  } else {
    start = u" -" + option->GetLongName();
    if (!option->GetShortName().empty()) start += u"|-" + option->GetShortName();
  }
  if (option->GetHasValue()) start += TOptionsRegistry::NameValueSeparator() + u"<" + option->GetLongName() + u">";
  start += option->GetMarkedInUsage() ? u" +" : u"  ";
  start = PadRight(std::move(start), tab);
  proc(lines.empty() ? start : start + lines.front());
  for (std::size_t i = 1; i < lines.size(); ++i) proc(String(static_cast<std::size_t>(tab), u' ') + lines[i]);
  if (lines.size() > 1) proc(String());
}

}  // namespace

// --- TCommandDefinition ---

String TCommandDefinition::GetName() const { return FCommandDef->GetName(); }
String TCommandDefinition::GetAlias() const { return FCommandDef->GetAlias(); }
String TCommandDefinition::GetDescription() const { return FCommandDef->GetDescription(); }
String TCommandDefinition::GetUsage() const { return FCommandDef->GetUsage(); }
TStringList& TCommandDefinition::GetExamples() const { return FCommandDef->GetExamples(); }
bool TCommandDefinition::HasOption(const String& value) const { return FCommandDef->HasOption(value); }

// --- TOptionsRegistry ---

TCommandDefinition TOptionsRegistry::RegisterCommand(const String& name, const String& alias,
                                                     const String& description, const String& helpString,
                                                     const String& usage, bool visible) {
  auto& s = State();
  const String key = LowerCase(name);
  // The duplicate check and the insertion share one hold of the lock, so two threads cannot both
  // register the same name.
  std::lock_guard guard(s.Lock);
  if (s.FCommandDefs.count(key) != 0) throw EListError(u"Duplicates not allowed: command \"" + name + u"\"");
  // The constructor takes usage before description and help text, unlike this method's own
  // parameters; all are strings, so the compiler would not notice a swap.
  auto command = std::make_shared<TCommandDefImpl>(name, alias, usage, description, helpString, visible, false);
  s.FCommandDefs.emplace(key, command);
  return TCommandDefinition::Create(command);
}

ICommandDefinitionPtr TOptionsRegistry::GetCommandByName(const String& name) {
  auto& s = State();
  std::lock_guard guard(s.Lock);
  auto it = s.FCommandDefs.find(LowerCase(name));
  return it == s.FCommandDefs.end() ? nullptr : it->second;
}

ICommandDefinitionPtr TOptionsRegistry::GetDefaultCommand() {
  auto& s = State();
  std::lock_guard guard(s.Lock);
  return s.FDefaultCommand;
}

void TOptionsRegistry::Clear() {
  auto& s = State();
  std::lock_guard guard(s.Lock);
  // Emptied in place, so pointers already handed out still refer to the live default command. The
  // separator, column and width keep their settings.
  s.FDefaultCommand->Clear();
  s.FCommandDefs.clear();
}

ICommandLineParseResultPtr TOptionsRegistry::Parse() {
  // The separator is read once here, so a change made during the parse affects only later ones.
  auto parser = std::make_shared<TCommandLineParser>(NameValueSeparator());
  return parser->Parse();
}

ICommandLineParseResultPtr TOptionsRegistry::Parse(const std::vector<String>& values) {
  auto parser = std::make_shared<TCommandLineParser>(NameValueSeparator());
  return parser->Parse(values);
}

void TOptionsRegistry::EnumerateCommands(const TCommandInfoProc& proc) {
  for (const auto& command : VisibleCommands()) proc(command->GetName(), command->GetDescription());
}

void TOptionsRegistry::EnumerateCommands(const TCommandProc& proc) {
  for (const auto& command : VisibleCommands()) proc(command);
}

void TOptionsRegistry::EmumerateCommandOptions(const String& commandName, const TOptionInfoProc& proc) {
  RequireCommand(commandName)->EmumerateCommandOptions(proc);
}

void TOptionsRegistry::EmumerateCommandOptions(const String& commandName, const TOptionProc& proc) {
  RequireCommand(commandName)->EmumerateCommandOptions(proc);
}

void TOptionsRegistry::PrintUsage(const TLineProc& proc, bool printDefaultUsage) {
  const String program = GetProgramName();
  const int tab = DescriptionTab();
  proc(String());
  bool anyCommand;
  {
    // The lock is released before the printing below, which takes it again through VisibleCommands
    // and GetDefaultCommand. Hidden commands count here too, though the list below leaves them
    // out.
    auto& s = State();
    std::lock_guard guard(s.Lock);
    anyCommand = !s.FCommandDefs.empty();
  }
  if (!anyCommand) {
    if (printDefaultUsage) {
      proc(String());
      proc(u"Usage : " + program + u" [options]");
    }
    PrintUsage(GetDefaultCommand(), proc);
    return;
  }
  proc(u"Usage : " + program + u" [command] [options]");
  proc(String());
  proc(u"Commands :");
  for (const auto& command : VisibleCommands()) {
    const std::vector<String> lines =
        TStringUtils::Split(WrapText(command->GetDescription(), u" -\t", WrapWidth(tab) - 2), u"\r\n");
    const String first = lines.empty() ? String() : lines.front();
    // The leading blank uses one position, so the name is padded to tab - 1: with 35, the
    // description starts after 1 + 34 characters, level with the lines that follow.
    proc(u" " + PadRight(command->GetName(), tab - 1) + first);
    for (std::size_t i = 1; i < lines.size(); ++i) proc(String(static_cast<std::size_t>(tab), u' ') + lines[i]);
    proc(String());
  }
  PrintUsage(GetDefaultCommand(), proc);
}

void TOptionsRegistry::PrintUsage(const String& commandName, const TLineProc& proc) {
  if (commandName.empty()) {
    PrintUsage(proc, true);
    return;
  }
  if (auto command = GetCommandByName(commandName)) {
    PrintUsage(command, proc);
    return;
  }
  proc(u"Unknown command : " + commandName);
}

void TOptionsRegistry::PrintUsage(const ICommandDefinitionPtr& command, const TLineProc& proc) {
  const String program = GetProgramName();
  const bool isDefault = command->GetIsDefault();
  if (!isDefault) {
    proc(u"Usage: " + program + u" " + command->GetUsage());
    proc(String());
    proc(command->GetDescription());
    if (!command->GetHelpText().empty()) {
      proc(String());
      proc(command->GetHelpText());
    }
  }
  proc(String());
  proc(u"Options:");
  command->EmumerateCommandOptions([&](const IOptionDefinitionPtr& option) { PrintOption(option, proc); });
  // A command's own options come first, then the global ones, which also work with it. For the
  // default command they are already printed above, so a second pass would repeat them.
  if (!isDefault)
    GetDefaultCommand()->EmumerateCommandOptions([&](const IOptionDefinitionPtr& option) { PrintOption(option, proc); });
  const TStringList& examples = command->GetExamples();
  if (examples.Count() > 0) {
    proc(String());
    proc(u"Examples :");
    for (int i = 0; i < examples.Count(); ++i) {
      proc(String());
      proc(u"  " + program + u" " + examples[i]);
    }
  }
}

String TOptionsRegistry::NameValueSeparator() {
  auto& s = State();
  std::lock_guard guard(s.Lock);
  return s.FNameValueSeparator;
}

void TOptionsRegistry::SetNameValueSeparator(const String& value) {
  auto& s = State();
  std::lock_guard guard(s.Lock);
  s.FNameValueSeparator = value;
}

int TOptionsRegistry::DescriptionTab() {
  auto& s = State();
  std::lock_guard guard(s.Lock);
  return s.FDescriptionTab;
}

void TOptionsRegistry::SetDescriptionTab(int value) {
  auto& s = State();
  std::lock_guard guard(s.Lock);
  // A negative column would become an enormous length when the printing code converts it to size_t
  // for its indent, so the lowest value kept is 0.
  s.FDescriptionTab = std::max(value, 0);
}

std::int64_t TOptionsRegistry::ConsoleWidth() {
  auto& s = State();
  std::lock_guard guard(s.Lock);
  return s.FConsoleWidth;
}

void TOptionsRegistry::SetConsoleWidth(std::int64_t value) {
  auto& s = State();
  std::lock_guard guard(s.Lock);
  s.FConsoleWidth = value;
}

}  // namespace taskelo
