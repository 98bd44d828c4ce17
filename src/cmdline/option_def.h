// Option definitions: the setter side of an option (IOptionDefInvoke), the Boolean words of
// option values, and TOptionDefinition<T>, the one class a program declares its options with.
// A definition converts the argument text to T and hands the value to the program's procedure.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <type_traits>

#include "cmdline/options.h"
#include "core/base/strings.h"
#include "core/base/weak_reference.h"

namespace taskelo {

// How the parser sets an option and later asks whether it was given.
class IOptionDefInvoke : public virtual IInterface {
 public:
  TASKELO_INTERFACE(IOptionDefInvoke)
  // Sets the option from the argument text; raises when the text does not convert.
  virtual void Invoke(const String& value) = 0;
  // Whether a parse met the option (also when its text then failed to convert).
  virtual bool GetWasFound() const = 0;
};

// The Boolean words of option values; the empty text is true, so a bare flag switches on.
extern const std::array<StringView, 11> trueStrings;
extern const std::array<StringView, 9> falseStrings;

// True or false for one of the words (ASCII case ignored); raises EConvertError
// "Invalid value, not boolean" for any other text.
bool StringToBoolean(StringView value);
// Whether the text is one of the words; the empty text does not count here.
bool IsBooleanWord(StringView value) noexcept;

// Text to value for the option types; each raises EConvertError naming the text.
void ConvertOptionValue(const String& text, String& out);
void ConvertOptionValue(const String& text, bool& out);
void ConvertOptionValue(const String& text, int& out);
void ConvertOptionValue(const String& text, std::int64_t& out);
void ConvertOptionValue(const String& text, double& out);

// Names and flags common to every option; the typed part is TOptionDefinition<T>.
// Declared while the program sets up, read-only while it parses, except the found flag.
class TOptionDefinitionBase : public TInterfacedObject, public virtual IOptionDefinition, public virtual IOptionDefInvoke {
 public:
  TOptionDefinitionBase(String longName, String shortName, String helpText, bool hasValue, bool isUnnamed);

  String GetLongName() const override { return FLongName; }
  String GetShortName() const override { return FShortName; }
  bool GetHasValue() const override { return FHasValue; }
  void SetHasValue(bool value) override { FHasValue = value; }
  String GetHelpText() const override { return FHelpText; }
  void SetHelpText(const String& value) override { FHelpText = value; }
  bool GetRequired() const override { return FRequired; }
  void SetRequired(bool value) override { FRequired = value; }
  bool GetMarkedInUsage() const override { return FMarkedInUsage; }
  void SetMarkedInUsage(bool value) override { FMarkedInUsage = value; }
  bool GetIsOptionFile() const override { return FIsOptionFile; }
  void SetIsOptionFile(bool value) override { FIsOptionFile = value; }
  bool GetIsUnnamed() const override { return FIsUnnamed; }

  void Invoke(const String& value) override;
  bool GetWasFound() const override { return FWasFound.load(); }

 protected:
  // Converts the text and hands the value on; raises when the text does not convert.
  virtual void SetValue(const String& value) = 0;

 private:
  String FLongName;
  String FShortName;
  String FHelpText;
  bool FHasValue;
  bool FRequired = false;
  bool FMarkedInUsage = false;
  bool FIsOptionFile = false;
  bool FIsUnnamed;
  std::atomic<bool> FWasFound{false};  // set by a parse, read by its validation
};

template <typename T>
class TOptionDefinition final : public TOptionDefinitionBase {
  static_assert(std::is_same_v<T, String> || std::is_same_v<T, bool> || std::is_same_v<T, int> ||
                    std::is_same_v<T, std::int64_t> || std::is_same_v<T, double>,
                "option values are String, bool, int, std::int64_t or double");

 public:
  using TProc = std::function<void(const T&)>;

  TOptionDefinition(String longName, String shortName, String helpText, bool isUnnamed, TProc proc)
      : TOptionDefinitionBase(std::move(longName), std::move(shortName), std::move(helpText),
                              !std::is_same_v<T, bool> || isUnnamed, isUnnamed),
        FProc(std::move(proc)) {
    // A positional option takes the argument itself, never a value after a separator.
    if (isUnnamed) SetHasValue(false);
  }

  // Fluent setters for the declaration site.
  TOptionDefinition& Required(bool value = true) { SetRequired(value); return *this; }
  TOptionDefinition& HasValue(bool value = true) { SetHasValue(value); return *this; }
  TOptionDefinition& MarkedInUsage(bool value = true) { SetMarkedInUsage(value); return *this; }
  TOptionDefinition& IsOptionFile(bool value = true) { SetIsOptionFile(value); return *this; }

 protected:
  void SetValue(const String& value) override {
    T converted{};
    ConvertOptionValue(value, converted);
    if (FProc) FProc(converted);
  }

 private:
  TProc FProc;
};

template <typename T>
std::shared_ptr<TOptionDefinition<T>> TCommandDefinition::RegisterOption(const String& longName,
                                                                          const String& shortName,
                                                                          const String& helpText,
                                                                          std::function<void(const T&)> proc) {
  auto option = std::make_shared<TOptionDefinition<T>>(longName, shortName, helpText, false, std::move(proc));
  FCommandDef->AddOption(option);
  return option;
}

template <typename T>
std::shared_ptr<TOptionDefinition<T>> TCommandDefinition::RegisterUnNamedOption(const String& name,
                                                                                 const String& helpText,
                                                                                 std::function<void(const T&)> proc) {
  auto option = std::make_shared<TOptionDefinition<T>>(name, name, helpText, true, std::move(proc));
  FCommandDef->AddOption(option);
  return option;
}

}  // namespace taskelo
