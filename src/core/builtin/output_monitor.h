// An output monitor watches every message its action logs (and a program's output lines) for a
// text, a wildcard pattern or a regular expression, and recolours or hides matching lines,
// stores matches in a variable, terminates the action or changes its result. Persisted as the
// action's children ("action.outputmonitor").
//
// The pattern is compiled once per expanded match text (pcre2, JIT where available, under match
// and depth limits). A monitor is driven under its action's message lock, so the processing
// thread and a program's reader threads never use it at the same time.
#pragma once

#include "core/actions/action_interfaces.h"
#include "core/base/text/regular_expression.h"
#include "core/serialization/serialization_common.h"

namespace taskelo {

class TZBActionOutputMonitor : public TSerializableObject, public virtual IZBActionOutputMonitor {
  TASKELO_META_CLASS(TZBActionOutputMonitor, TSerializableObject)
  bool GetResult(bool previousResult, const IInterfacePtr& action) override;
  void MonitorOutput(const IInterfacePtr& action, const TActionExpandFunc& expand, String& text, std::int32_t& tag,
                     bool& swallow) override;
  void Reset() override;
  TMonitorBehaviour GetBehaviour() const override { return FBehaviour; }
  void SetBehaviour(TMonitorBehaviour value) override { FBehaviour = value; }
  TMonitorMatchMode GetMatchMode() const override { return FMatchMode; }
  void SetMatchMode(TMonitorMatchMode value) override { FMatchMode = value; }
  String GetMatchString() const override { return FMatchString; }
  void SetMatchString(const String& value) override { FMatchString = value; }
  bool GetCaseSensitive() const override { return FCaseSensitive; }
  void SetCaseSensitive(bool value) override { FCaseSensitive = value; }
  String GetVariableName() const override { return FVariableName; }
  void SetVariableName(const String& value) override { FVariableName = value; }
  bool GetWholeWords() const override { return FWholeWords; }
  void SetWholeWords(bool value) override { FWholeWords = value; }

  int GetMatchCount() const { return FMatchCount; }
  String GetMatchedOutput() const { return FMatchedOutput; }
  // The pattern the match text becomes under the mode and whole-word setting.
  static String BuildPattern(const String& text, TMonitorMatchMode mode, bool wholeWords);

 private:
  void RebuildRegex(const String& expanded);
  void ExamineLine(const IInterfacePtr& action, String& line, std::int32_t& tag, bool& swallow);

  TMonitorMatchMode FMatchMode = mmString;
  TMonitorBehaviour FBehaviour = mbFailIfFound;
  String FMatchString;
  bool FCaseSensitive = false;
  bool FWholeWords = false;
  String FVariableName;
  // Run-time state, cleared by Reset.
  int FMatchCount = 0;
  String FMatchedOutput;
  String FErrorText;
  String FExpanded;
  bool FHaveExpanded = false;
  // Kept across resets.
  IRegularExpressionPtr FRegex;
  bool FRegexCaseSensitive = false;
  bool FTerminateFailed = false;
};

// Registers the class with the serialization registry and the service registry (transient).
void RegisterOutputMonitorTypes();

}  // namespace taskelo
