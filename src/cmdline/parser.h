// The command-line parser: walks the arguments, recognises a command word, named options with
// or without values, positional options and parameter files, sets each option through its
// definition and collects every problem as a message. It never raises to its caller and never
// stops at the first problem; afterwards it checks that the required options were given.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cmdline/options.h"
#include "core/base/weak_reference.h"

namespace taskelo {

class IInternalParseResult : public virtual IInterface {
 public:
  TASKELO_INTERFACE(IInternalParseResult)
  virtual void AddError(const String& message) = 0;
  virtual void SetCommand(const ICommandDefinitionPtr& command) = 0;
  virtual ICommandDefinitionPtr GetCommand() const = 0;
};

// Filled by one parse, only read afterwards.
class TCommandLineParseResult : public TInterfacedObject,
                                public virtual ICommandLineParseResult,
                                public virtual IInternalParseResult {
 public:
  bool GetHasErrors() const override { return !FErrors.empty(); }
  String GetErrorText() const override;
  String GetCommandName() const override;
  std::vector<TParseError> GetErrors() const override { return FErrors; }

  void AddError(const String& message) override { AddError(message, 0, String()); }
  void AddError(const String& message, int position, const String& fileName);
  void SetCommand(const ICommandDefinitionPtr& command) override { FCommand = command; }
  ICommandDefinitionPtr GetCommand() const override { return FCommand; }

 private:
  std::vector<TParseError> FErrors;
  ICommandDefinitionPtr FCommand;
};

class TCommandLineParser : public TInterfacedObject, public virtual ICommandLineParser {
 public:
  // Parameter files are outside input: a parse reads at most this much of them.
  static constexpr int MaxParameterFileDepth = 32;            // files naming files naming files ...
  static constexpr int MaxParameterFiles = 1000;              // files read in one parse
  static constexpr std::int64_t MaxParameterFileSize = 4 << 20;    // bytes of one file
  static constexpr std::int64_t MaxParameterFileTotal = 16 << 20;  // bytes of all files of one parse

  explicit TCommandLineParser(String ANameValueSeparator);

  ICommandLineParseResultPtr Parse() override;
  ICommandLineParseResultPtr Parse(const std::vector<String>& values) override;

 private:
  struct TArgument {
    String Text;
    int Position;  // 1-based argument number, or line number in a parameter file
  };

  void InternalParse(const std::vector<TArgument>& arguments, const String& fileName, TCommandLineParseResult& result);
  void InternalParseFile(const String& path, TCommandLineParseResult& result);
  void InternalValidate(TCommandLineParseResult& result);
  String ReadParameterFile(const String& path);

  std::size_t FUnamedIndex = 0;  // the next positional option to fill
  String FNameValueSeparator;

  // Guards against parameter files that include themselves or grow without bound; reset by
  // each Parse.
  std::vector<std::string> FOpenFiles;  // canonical paths of the files being read, outermost first
  int FFilesRead = 0;
  std::int64_t FBytesRead = 0;
};

}  // namespace taskelo
