// TCommandDefImpl: one command of the command-line library with its options and examples.
// The default command (empty name, IsDefault) carries the global options.
#pragma once

#include <map>

#include "cmdline/options.h"
#include "core/base/sync.h"
#include "core/base/weak_reference.h"

namespace taskelo {

class TCommandDefImpl : public TInterfacedObject, public virtual ICommandDefinition {
 public:
  TCommandDefImpl(String name, String alias, String usage, String description, String helpText, bool visible,
                  bool isDefault);

  TOptionList GetRegisteredOptions() const override;
  TOptionList GetUnNamedOptions() const override;
  void GetAllRegisteredOptions(TOptionList& list) const override;
  String GetName() const override { return FName; }
  String GetAlias() const override { return FAlias; }
  String GetDescription() const override { return FDescription; }
  String GetHelpText() const override { return FHelpText; }
  String GetUsage() const override { return FUsage; }
  bool GetVisible() const override { return FVisible; }
  bool GetIsDefault() const override { return FIsDefault; }
  TStringList& GetExamples() override { return FExamples; }
  void AddOption(const IOptionDefinitionPtr& option) override;
  bool TryGetOption(const String& name, IOptionDefinitionPtr& option) const override;
  bool HasOption(const String& name) const override;
  void Clear() override;
  void EmumerateCommandOptions(const TOptionInfoProc& proc) const override;
  void EmumerateCommandOptions(const TOptionProc& proc) const override;

 private:
  // Every option, ordered by long name ignoring case (ties keep registration order).
  TOptionList SortedOptions() const;

  // Constant after construction.
  const String FName;
  const String FAlias;
  const String FDescription;
  const String FHelpText;
  const String FUsage;
  const bool FVisible;
  const bool FIsDefault;

  mutable TCriticalSection FLock;
  // Guarded by FLock. Keys are lower-cased (ASCII) names, compared exactly.
  std::map<String, IOptionDefinitionPtr> FOptionsLookup;
  TOptionList FUnnamedOptions;
  TOptionList FRegisteredOptions;
  // Filled by the program while it sets up; not guarded (handed out by reference).
  TStringList FExamples;
};

}  // namespace taskelo
