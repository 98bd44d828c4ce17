// The argument list of a program an action runs. Each argument is a name, a value and how the
// two are joined and quoted; the builder renders the list as one argument text (AsString, handed
// to the process layer, which splits it into an argv itself: no shell ever reads it) and as the
// same text with every password replaced by "****" (AsLogString, for the run log).
#pragma once

#include <memory>
#include <vector>

#include "core/base/export.h"
#include "core/base/interface.h"
#include "core/foundation/metadata/meta_object.h"
#include "core/base/strings.h"
#include "core/base/type_info.h"

namespace taskelo {
TASKELO_API_BEGIN

TASKELO_ENUM(TQuoted, std::uint8_t, qtNone, qtSingle, qtDouble, qtAutoSingle, qtAutoDouble);

// The text quoted by the rule: one pair of matching outer quotes is stripped first (texts of at
// least 3 characters), except under qtNone, which leaves the text as it is.
String QuoteArgumentText(const String& text, TQuoted quoted);

class TArgument;

class IArgument : public virtual IInterface {
 public:
  TASKELO_INTERFACE(IArgument)
  TASKELO_INTERFACE_GUID("{22AABFAF-7CCF-4A1E-8AB6-0FCFDE03E9B4}")
  virtual TArgument* GetImplementation() = 0;
  virtual String GetSep() const = 0;
  virtual void SetSep(const String& value) = 0;
  virtual String GetNameSep() const = 0;
  virtual void SetNameSep(const String& value) = 0;
  virtual String GetValue() const = 0;
  virtual void SetValue(const String& value) = 0;
  virtual String GetName() const = 0;
  virtual void SetName(const String& value) = 0;
  virtual TQuoted GetQuoted() const = 0;
  virtual void SetQuoted(TQuoted value) = 0;
  virtual String GetAsString() const = 0;
  virtual String GetAsLogString() const = 0;
  virtual bool GetQuoteName() const = 0;
  virtual void SetQuoteName(bool value) = 0;
};
using IArgumentPtr = std::shared_ptr<IArgument>;

class TCommandLine;

class ICommandLineBuilder : public virtual IInterface {
 public:
  TASKELO_INTERFACE(ICommandLineBuilder)
  TASKELO_INTERFACE_GUID("{70280187-3A4C-45F4-BD02-00AB63193BE3}")
  virtual TCommandLine* GetImplementation() = 0;
  virtual String GetDefValueSep() const = 0;
  virtual void SetDefValueSep(const String& value) = 0;
  virtual String GetDefArgSep() const = 0;
  virtual void SetDefArgSep(const String& value) = 0;
  virtual String GetAsString() const = 0;
  virtual String GetAsLogString() const = 0;
  virtual IArgumentPtr AddArgument(const String& name, const String& value, TQuoted quoted) = 0;
  virtual IArgumentPtr AddPasswordArgument(const String& name, const String& value, TQuoted quoted) = 0;
  virtual void RemoveArgument(const IArgumentPtr& arg) = 0;
  virtual void RemoveArgument2(const String& argName) = 0;
  virtual int GetCount() const = 0;
  // None when the index is outside 0 .. count - 1.
  virtual IArgumentPtr GetArgument(int index) const = 0;
  // Exact, case-sensitive match of the name.
  virtual IArgumentPtr GetArgumentByName(const String& name) const = 0;
  // None (and nothing created) when the reference is not in the list.
  virtual IArgumentPtr AddArgumentBefore(const IArgumentPtr& arg, const String& name, const String& value,
                                         TQuoted quoted) = 0;
  virtual IArgumentPtr AddArgumentBefore(const String& argName, const String& name, const String& value,
                                         TQuoted quoted) = 0;
  virtual IArgumentPtr AddArgumentAfter(const IArgumentPtr& arg, const String& name, const String& value,
                                        TQuoted quoted) = 0;
  virtual IArgumentPtr AddArgumentAfter(const String& argName, const String& name, const String& value,
                                        TQuoted quoted) = 0;
  // False (list unchanged) when the reference is not in the list.
  virtual bool InsertArgumentBefore(const IArgumentPtr& newArg, const IArgumentPtr& beforeArg) = 0;
  virtual bool InsertArgumentBefore(const IArgumentPtr& newArg, const String& beforeArgName) = 0;
  virtual bool InsertArgumentAfter(const IArgumentPtr& newArg, const IArgumentPtr& afterArg) = 0;
  virtual bool InsertArgumentAfter(const IArgumentPtr& newArg, const String& afterArgName) = 0;
  virtual void Clear() = 0;
};
using ICommandLineBuilderPtr = std::shared_ptr<ICommandLineBuilder>;

class TArgument : public virtual IArgument {
 public:
  TArgument(const String& name, const String& value, bool password)
      : FName(name), FValue(value), FPassword(password) {}
  TArgument* GetImplementation() override { return this; }
  String GetSep() const override { return FSep; }
  void SetSep(const String& value) override { FSep = value; }
  String GetNameSep() const override { return FNameSep; }
  void SetNameSep(const String& value) override { FNameSep = value; }
  String GetValue() const override { return FValue; }
  void SetValue(const String& value) override { FValue = value; }
  String GetName() const override { return FName; }
  void SetName(const String& value) override { FName = value; }
  TQuoted GetQuoted() const override { return FQuoted; }
  void SetQuoted(TQuoted value) override { FQuoted = value; }
  String GetAsString() const override { return Render(false); }
  String GetAsLogString() const override { return Render(true); }
  bool GetQuoteName() const override { return FQuoteName; }
  void SetQuoteName(bool value) override { FQuoteName = value; }
  bool GetIsPassword() const { return FPassword; }

 private:
  String Render(bool masked) const;
  String FName;
  String FValue;
  String FNameSep = u" ";
  String FSep = u" ";
  TQuoted FQuoted = qtAutoDouble;
  bool FQuoteName = false;
  const bool FPassword;
};

// One builder per program execution; not shared between threads. Its class metadata carries the
// methods scripts may call (see RegisterCommandLineScriptProcs).
class TCommandLine : public virtual ICommandLineBuilder, public virtual IMetaObject {
  TASKELO_META_CLASS(TCommandLine, void)
 public:
  TCommandLine* GetImplementation() override { return this; }
  String GetDefValueSep() const override { return FDefValueSep; }
  void SetDefValueSep(const String& value) override { FDefValueSep = value; }
  String GetDefArgSep() const override { return FDefArgSep; }
  void SetDefArgSep(const String& value) override { FDefArgSep = value; }
  String GetAsString() const override { return Render(false); }
  String GetAsLogString() const override { return Render(true); }
  IArgumentPtr AddArgument(const String& name, const String& value, TQuoted quoted) override;
  IArgumentPtr AddPasswordArgument(const String& name, const String& value, TQuoted quoted) override;
  void RemoveArgument(const IArgumentPtr& arg) override;
  void RemoveArgument2(const String& argName) override;
  int GetCount() const override { return static_cast<int>(FArgs.size()); }
  IArgumentPtr GetArgument(int index) const override;
  IArgumentPtr GetArgumentByName(const String& name) const override;
  IArgumentPtr AddArgumentBefore(const IArgumentPtr& arg, const String& name, const String& value,
                                 TQuoted quoted) override;
  IArgumentPtr AddArgumentBefore(const String& argName, const String& name, const String& value,
                                 TQuoted quoted) override;
  IArgumentPtr AddArgumentAfter(const IArgumentPtr& arg, const String& name, const String& value,
                                TQuoted quoted) override;
  IArgumentPtr AddArgumentAfter(const String& argName, const String& name, const String& value,
                                TQuoted quoted) override;
  bool InsertArgumentBefore(const IArgumentPtr& newArg, const IArgumentPtr& beforeArg) override;
  bool InsertArgumentBefore(const IArgumentPtr& newArg, const String& beforeArgName) override;
  bool InsertArgumentAfter(const IArgumentPtr& newArg, const IArgumentPtr& afterArg) override;
  bool InsertArgumentAfter(const IArgumentPtr& newArg, const String& afterArgName) override;
  void Clear() override { FArgs.clear(); }

  // The argument vector the process layer makes of AsString (the Windows command-line rules:
  // blanks separate, double quotes group).
  std::vector<String> GetAsArgv() const;

 private:
  IArgumentPtr NewArgument(const String& name, const String& value, TQuoted quoted, bool password) const;
  int IndexOf(const IArgumentPtr& arg) const;
  int IndexOfName(const String& name) const;
  IArgumentPtr AddAt(int index, const String& name, const String& value, TQuoted quoted);
  String Render(bool masked) const;

  std::vector<IArgumentPtr> FArgs;
  String FDefValueSep = u" ";
  String FDefArgSep = u" ";
};


TASKELO_API_END
}  // namespace taskelo
