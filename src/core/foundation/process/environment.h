// The environment handed to a child whose environment is changed: the current environment with
// NAME=value overrides applied, kept in load order (not sorted). Names compare without regard
// to letter case, as the settings that carry the overrides were written for.
//
// GetEnvironmentBlock builds the platform block form: each entry as UTF-16 text and one 16-bit
// zero, and one more 16-bit zero after the last entry. The block stays valid until the next
// change or the object's destruction.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/base/export.h"
#include "core/base/interface.h"
#include "core/base/string_list.h"
#include "core/base/weak_reference.h"

namespace taskelo {
TASKELO_API_BEGIN

class IEnvironmentBlock : public virtual IInterface {
 public:
  TASKELO_INTERFACE(IEnvironmentBlock)
  TASKELO_INTERFACE_GUID("{38F128A2-AA63-4D65-A182-DC4BDB80F554}")
  virtual void Clear() = 0;
  virtual void LoadCurrentEnvironmentBlock() = 0;
  // Adds NAME=value, or changes the entry of that name; an empty value deletes an existing
  // entry but adds "NAME=" for a name not present.
  virtual void AddOrSet(const String& name, const String& value) = 0;
  // AddOrSet for each line holding "=" (the name is the text before the first one).
  virtual void ApplyValues(const TStringList& list) = 0;
  virtual void RemoveVariable(const String& name) = 0;
  virtual const void* GetEnvironmentBlock() = 0;
  virtual String GetEnvironmentBlockText() = 0;
};

using IEnvironmentBlockPtr = std::shared_ptr<IEnvironmentBlock>;

// Not synchronised: one process object builds and uses it on one thread.
class TEnvBlock : public TInterfacedObject, public virtual IEnvironmentBlock {
 public:
  explicit TEnvBlock(const TStringList& list);

  void Clear() override;
  void LoadCurrentEnvironmentBlock() override;
  void AddOrSet(const String& name, const String& value) override;
  void ApplyValues(const TStringList& list) override;
  void RemoveVariable(const String& name) override;
  const void* GetEnvironmentBlock() override;
  String GetEnvironmentBlockText() override;

  // The entries, in order.
  const TStringList& Variables() const noexcept { return FVariables; }

 private:
  bool FChanged = true;
  std::vector<std::uint8_t> FData;
  TStringList FVariables;
};

class TEnvironmentBlockFactory {
 public:
  // The current environment with the list's NAME=value lines applied.
  static IEnvironmentBlockPtr Create(const TStringList& list);
};

// The entries a program started with these overrides gets (UTF-8 NAME=value strings for exec):
// this process's environment with the overrides applied, as TEnvBlock applies them. Safe from
// any thread.
std::vector<std::string> ProgramEnvironment(const TStringList& overrides);

// The folders a program name without "/" is looked for in when a program is started with these
// environment overrides (an empty list: this process's environment): the PATH the program gets,
// or the system's default folders when it gets none.
String ProgramSearchPath(const TStringList& overrides);
// name (without "/") looked for along searchPath as a shell does: the first executable file;
// empty when there is none.
String FindProgramOnPath(const String& name, const String& searchPath);

TASKELO_API_END
}  // namespace taskelo
