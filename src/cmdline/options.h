// The command-line library's registry: the process-wide set of commands, the unnamed default
// command that carries the global options, the contracts an option definition meets, and the
// usage text. A program registers its commands and options at start-up, then parses its
// command line (parser.h) and prints usage text from here. Nothing in the core calls this.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "core/base/interface.h"
#include "core/base/string_list.h"
#include "core/base/strings.h"

namespace taskelo {

class IOptionDefinition;
class ICommandDefinition;
class ICommandLineParseResult;
using IOptionDefinitionPtr = std::shared_ptr<IOptionDefinition>;
using ICommandDefinitionPtr = std::shared_ptr<ICommandDefinition>;
using ICommandLineParseResultPtr = std::shared_ptr<ICommandLineParseResult>;

using TOptionList = std::vector<IOptionDefinitionPtr>;
using TLineProc = std::function<void(const String& line)>;
using TOptionInfoProc = std::function<void(const String& longName, const String& shortName, const String& helpText)>;
using TOptionProc = std::function<void(const IOptionDefinitionPtr& option)>;
using TCommandInfoProc = std::function<void(const String& name, const String& description)>;
using TCommandProc = std::function<void(const ICommandDefinitionPtr& command)>;

// One option as the registry and the parser see it. The concrete classes (option_def.h) also
// offer the setters that a program uses while it declares the option.
class IOptionDefinition : public virtual IInterface {
 public:
  TASKELO_INTERFACE(IOptionDefinition)
  // The primary name: look-up key, sort key, shown in usage and named in messages.
  virtual String GetLongName() const = 0;
  // A second look-up key when not empty; for a positional option, its display name.
  virtual String GetShortName() const = 0;
  virtual bool GetHasValue() const = 0;
  virtual void SetHasValue(bool value) = 0;
  virtual String GetHelpText() const = 0;
  virtual void SetHelpText(const String& value) = 0;
  virtual bool GetRequired() const = 0;
  virtual void SetRequired(bool value) = 0;
  // Usage output shows " +" after such an option; what the mark means is the program's choice.
  virtual bool GetMarkedInUsage() const = 0;
  virtual void SetMarkedInUsage(bool value) = 0;
  // The option's value names a parameter file whose lines are read as further arguments.
  virtual bool GetIsOptionFile() const = 0;
  virtual void SetIsOptionFile(bool value) = 0;
  // A positional option, filled by position instead of by name.
  virtual bool GetIsUnnamed() const = 0;
};

// A command and its options. The default command (empty name) holds the global options.
class ICommandDefinition : public virtual IInterface {
 public:
  TASKELO_INTERFACE(ICommandDefinition)
  // Copies of the lists, so a caller never holds a view that a later AddOption changes.
  virtual TOptionList GetRegisteredOptions() const = 0;
  virtual TOptionList GetUnNamedOptions() const = 0;
  // Appends the unnamed options, then the named ones.
  virtual void GetAllRegisteredOptions(TOptionList& list) const = 0;
  virtual String GetName() const = 0;
  virtual String GetAlias() const = 0;
  virtual String GetDescription() const = 0;
  virtual String GetHelpText() const = 0;
  virtual String GetUsage() const = 0;
  virtual bool GetVisible() const = 0;
  virtual bool GetIsDefault() const = 0;
  // The examples list itself: the program adds its example lines while it sets up.
  virtual TStringList& GetExamples() = 0;
  // A named option is keyed by its lower-cased long name and short name; a later option with
  // the same key replaces the entry (both stay listed). A positional option is only listed.
  virtual void AddOption(const IOptionDefinitionPtr& option) = 0;
  virtual bool TryGetOption(const String& name, IOptionDefinitionPtr& option) const = 0;
  virtual bool HasOption(const String& name) const = 0;
  // Removes every option; the examples stay.
  virtual void Clear() = 0;
  // Every option, positional and named together, ordered by long name ignoring case.
  virtual void EmumerateCommandOptions(const TOptionInfoProc& proc) const = 0;
  virtual void EmumerateCommandOptions(const TOptionProc& proc) const = 0;
};

// One problem met by a parse, with where it was met.
struct TParseError {
  String Message;
  // 1-based: the argument's number on the command line, or its line in FileName; 0 for the
  // checks made after parsing (required options).
  int Position = 0;
  // The parameter file the argument came from; empty for the command line itself.
  String FileName;
};

class ICommandLineParseResult : public virtual IInterface {
 public:
  TASKELO_INTERFACE(ICommandLineParseResult)
  virtual bool GetHasErrors() const = 0;
  // Every message in the order met, each followed by CR LF.
  virtual String GetErrorText() const = 0;
  // The chosen command's name as registered, or empty when no command word was given.
  virtual String GetCommandName() const = 0;
  // The same messages with the argument (and parameter file) each was met at.
  virtual std::vector<TParseError> GetErrors() const = 0;
};

class ICommandLineParser : public virtual IInterface {
 public:
  TASKELO_INTERFACE(ICommandLineParser)
  // The program's own arguments, without the program path.
  virtual ICommandLineParseResultPtr Parse() = 0;
  virtual ICommandLineParseResultPtr Parse(const std::vector<String>& values) = 0;
};

template <typename T>
class TOptionDefinition;

// What RegisterCommand hands back: a handle through which the program adds the command's
// options and examples.
struct TCommandDefinition {
  ICommandDefinitionPtr FCommandDef;

  TCommandDefinition() = default;
  explicit TCommandDefinition(ICommandDefinitionPtr commandDef) : FCommandDef(std::move(commandDef)) {}
  static TCommandDefinition Create(ICommandDefinitionPtr commandDef) { return TCommandDefinition(std::move(commandDef)); }

  String GetName() const;
  String GetAlias() const;
  String GetDescription() const;
  String GetUsage() const;
  TStringList& GetExamples() const;
  bool HasOption(const String& value) const;

  // Declares a named option of this command; proc receives the converted value (it may be
  // empty). Boolean options are flags: they take no value unless SetHasValue(true).
  template <typename T>
  std::shared_ptr<TOptionDefinition<T>> RegisterOption(const String& longName, const String& shortName,
                                                        const String& helpText,
                                                        std::function<void(const T&)> proc);
  // Declares the next positional option of this command; name is its display name.
  template <typename T>
  std::shared_ptr<TOptionDefinition<T>> RegisterUnNamedOption(const String& name, const String& helpText,
                                                               std::function<void(const T&)> proc);
};

// The process-wide registry. Class-level state only; every operation takes the registry's
// lock, so a program may set up and parse from different threads, though it normally does
// both on its main thread before anything else runs.
class TOptionsRegistry {
 public:
  TOptionsRegistry() = delete;

  // Adds a command keyed by its lower-cased name; raises EListError for a name already
  // registered (ignoring case) and registers nothing. The alias is not a key.
  static TCommandDefinition RegisterCommand(const String& name, const String& alias, const String& description,
                                            const String& helpString, const String& usage, bool visible = true);
  static ICommandDefinitionPtr GetCommandByName(const String& name);
  static ICommandDefinitionPtr GetDefaultCommand();
  // Removes every command and the default command's options.
  static void Clear();

  static ICommandLineParseResultPtr Parse();
  static ICommandLineParseResultPtr Parse(const std::vector<String>& values);

  // Visible commands, ordered by name ignoring case; the default command is not among them.
  static void EnumerateCommands(const TCommandInfoProc& proc);
  static void EnumerateCommands(const TCommandProc& proc);
  // Raises EArgumentException "Unknown command : " + commandName for an unknown name.
  static void EmumerateCommandOptions(const String& commandName, const TOptionInfoProc& proc);
  static void EmumerateCommandOptions(const String& commandName, const TOptionProc& proc);

  // Usage text, handed out one line at a time without line breaks.
  static void PrintUsage(const TLineProc& proc, bool printDefaultUsage = true);
  static void PrintUsage(const String& commandName, const TLineProc& proc);
  static void PrintUsage(const ICommandDefinitionPtr& command, const TLineProc& proc);

  // Global options (options of the default command).
  template <typename T>
  static std::shared_ptr<TOptionDefinition<T>> RegisterOption(const String& longName, const String& shortName,
                                                               const String& helpText,
                                                               std::function<void(const T&)> proc) {
    return TCommandDefinition(GetDefaultCommand()).RegisterOption<T>(longName, shortName, helpText, std::move(proc));
  }
  template <typename T>
  static std::shared_ptr<TOptionDefinition<T>> RegisterUnNamedOption(const String& name, const String& helpText,
                                                                      std::function<void(const T&)> proc) {
    return TCommandDefinition(GetDefaultCommand()).RegisterUnNamedOption<T>(name, helpText, std::move(proc));
  }

  // ":" unless the program chooses another; a single blank means "the value is the next argument".
  static String NameValueSeparator();
  static void SetNameValueSeparator(const String& value);
  // Column at which descriptions start in usage text (35).
  static int DescriptionTab();
  static void SetDescriptionTab(int value);
  // Width that usage text wraps to; the console's width at start-up, 2147483647 without one.
  static std::int64_t ConsoleWidth();
  static void SetConsoleWidth(std::int64_t value);
};

}  // namespace taskelo

#include "cmdline/option_def.h"
