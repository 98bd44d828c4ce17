/*
 * Matches an action's messages against one compiled pattern as they arrive, then turns what was
 * found into the action's final result. MonitorOutput prepares the pattern through RebuildRegex
 * and passes each line to ExamineLine, which sets the tag or the swallow flag and gathers counts
 * and matched text. GetResult runs after the output has ended, since it reads those totals to
 * change the result or write the variable. An exception during matching is kept in FErrorText,
 * which stops further matching until Reset and makes GetResult fail the action.
 */
#include "core/builtin/output_monitor.h"

#include "core/actions/action.h"
#include "core/base/scope_exit.h"
#include "core/foundation/metadata/class_info.h"
#include "core/foundation/services/ioc.h"
#include "core/serialization/serialization_registry.h"

namespace taskelo {

namespace {
const String kCrLf = u"\r\n";
}

// Regex text is used as it stands, so wholeWords has no effect on it. Otherwise the text is
// escaped first and the word boundaries go outside it: "error" becomes "\berror\b", which matches
// in "error: 5" but not in "errors".
String TZBActionOutputMonitor::BuildPattern(const String& text, TMonitorMatchMode mode, bool wholeWords) {
  if (mode == mmRegex) return text;
  String pattern = RegEx::Escape(text, mode == mmWildcard);
  if (wholeWords) pattern = u"\\b" + pattern + u"\\b";
  return pattern;
}

void TZBActionOutputMonitor::RebuildRegex(const String& expanded) {
  // FHaveExpanded tells a saved empty text from no saved text. Expansion runs for every message,
  // so a variable that changes midway gives a new text and a new compile.
  if (FRegex && FHaveExpanded && expanded == FExpanded && FRegexCaseSensitive == FCaseSensitive) return;
  FExpanded = expanded;
  FHaveExpanded = true;
  // Dropped before compiling: if the compile throws, no pattern for an older text is left behind
  // to be reused.
  FRegex.reset();
  const String pattern = BuildPattern(expanded, FMatchMode, FWholeWords);
  FRegex = FCaseSensitive ? RegEx::NewRegularExpression(pattern)
                          : RegEx::NewRegularExpression(pattern, {RegExOption::IgnoreCase});
  FRegexCaseSensitive = FCaseSensitive;
}

// Clearing FHaveExpanded makes the next message compile again, which also picks up a changed match
// mode or whole-word setting.
void TZBActionOutputMonitor::Reset() {
  FMatchCount = 0;
  FMatchedOutput.clear();
  FErrorText.clear();
  FExpanded.clear();
  FHaveExpanded = false;
}

void TZBActionOutputMonitor::MonitorOutput(const IInterfacePtr& action, const TActionExpandFunc& expand, String& text,
                                           std::int32_t& tag, bool& swallow) {
  // Set before the error check, so once an error is held each message passes through unswallowed
  // as Information.
  tag = Information;
  swallow = false;
  if (!FErrorText.empty()) return;
  try {
    RebuildRegex(expand ? expand(FMatchString, true) : FMatchString);
    if (text.find(kCrLf) != String::npos) {
      std::vector<String> lines;
      std::size_t pos = 0;
      // For "a\r\nb" the pieces are "a" (pos moves to 3) and "b" (end is 4, pos moves to 6), and
      // the loop ends.
      while (pos <= text.size()) {
        std::size_t end = text.find(kCrLf, pos);
        if (end == String::npos) end = text.size();
        lines.push_back(text.substr(pos, end - pos));
        pos = end + 2;
      }
      String kept;
      bool anyKept = false;
      for (String& line : lines) {
        bool lineSwallow = false;
        // All lines share one tag, so the last line that sets it decides the colour of the whole
        // message, while swallowing is decided line by line.
        ExamineLine(action, line, tag, lineSwallow);
        if (!lineSwallow) {
          kept += line + kCrLf;
          anyKept = true;
        }
      }
      text = kept;
      swallow = !anyKept;
    } else {
      ExamineLine(action, text, tag, swallow);
    }
  } catch (const std::exception& e) {
    FErrorText = ExceptionMessage(e);
  }
}

void TZBActionOutputMonitor::ExamineLine(const IInterfacePtr& action, String& line, std::int32_t& tag,
                                         bool& swallow) {
  // Blank lines are never matched, so they keep their tag and stay visible even under
  // mbSuppressNonMatching.
  if (line.empty()) return;
  IMatchCollectionPtr matches = FRegex->Matches(line);
  const int count = matches ? matches->Count() : 0;
  if (count == 0) {
    switch (FBehaviour) {
      case mbFailIfNotFound:
        tag = Error;
        break;
      case mbSucceedIfNotFound:
        tag = Success;
        break;
      case mbSuppressNonMatching:
        swallow = true;
        break;
      default:
        break;
    }
    return;
  }
  FMatchCount += count;
  // Only regex mode yields the matched part; string and wildcard modes yield the whole line,
  // whatever the index.
  const auto matchText = [&](int i) { return FMatchMode == mmRegex ? matches->Item(i)->Value() : line; };
  switch (FBehaviour) {
    case mbFailIfFound:
      tag = Error;
      break;
    case mbFailIfNotFound:
    case mbSucceedIfFound:
      tag = Success;
      break;
    case mbSucceedIfNotFound:
      tag = Error;
      break;
    case mbSuppress:
      swallow = true;
      break;
    case mbSuppressNonMatching:
      break;
    case mbTerminateIfFound: {
      if (FTerminateFailed) {
        tag = Error;
        break;
      }
      auto a = Supports<TZBAction>(action);
      if (!a) break;
      // Monitoring is suspended while the monitor sends its own messages, which may contain the
      // match text and would otherwise be examined too. The scope exit resumes it even if a send
      // throws.
      a->SuspendMonitoring();
      {
        const auto resume = ScopeExit([&]() noexcept { a->ResumeMonitoring(); });
        // The original line is hidden because it is sent again below as an Error.
        swallow = true;
        a->SendMessage(line, Error);
        if (a->GetCanTerminate()) {
          a->TerminateAction();
        } else {
          a->SendMessage(u"Output Monitor Error : Cannot terminate this action.", Error);
          FTerminateFailed = true;
        }
      }
      break;
    }
    case mbFirstMatchToVariable:
      tag = Information;
      if (FMatchedOutput.empty()) FMatchedOutput = matchText(0);
      break;
    case mbLastMatchToVariable:
      tag = Information;
      FMatchedOutput = matchText(count - 1);
      break;
    case mbAllMatchesToVariable:
      tag = Information;
      // Outside regex mode a line is added once however many hits it has, though FMatchCount still
      // grows by every hit.
      for (int i = 0; i < (FMatchMode == mmRegex ? count : 1); ++i) {
        if (!FMatchedOutput.empty()) FMatchedOutput += kCrLf;
        FMatchedOutput += matchText(i);
      }
      break;
    case mbMatchCountToVariable:
      tag = Information;
      // A running total over all lines: 2 hits, then 3, leaves "5".
      FMatchedOutput = IntToStr(FMatchCount);
      break;
  }
}

// The fail and terminate behaviours can only turn the result to false, the succeed ones only to
// true; the rest return previousResult unchanged unless an error is held.
bool TZBActionOutputMonitor::GetResult(bool previousResult, const IInterfacePtr& action) {
  auto a = Supports<TZBAction>(action);
  if (!a) return previousResult;
  const String x = u"\"" + FMatchString + u"\"";
  bool result = previousResult;
  a->SuspendMonitoring();
  const auto resume = ScopeExit([&]() noexcept { a->ResumeMonitoring(); });
  // An error outranks every behaviour: the result is false and no variable is written.
  if (!FErrorText.empty()) {
    a->SendMessage(u"Output Monitor : An error occurred while monitoring output : " + FErrorText, Error);
    result = false;
  } else {
    switch (FBehaviour) {
      case mbFailIfFound:
        if (FMatchCount > 0) {
          a->SendMessage(u"Output Monitor : Failing because " + x + u" found.", Error);
          result = false;
        }
        break;
      case mbFailIfNotFound:
        if (FMatchCount == 0) {
          a->SendMessage(u"Output Monitor : Failing because " + x + u" not found.", Error);
          result = false;
        }
        break;
      case mbSucceedIfFound:
        if (FMatchCount > 0) {
          a->SendMessage(u"Output Monitor : Succeeding because " + x + u" found", Success);
          result = true;
        }
        break;
      case mbSucceedIfNotFound:
        if (FMatchCount == 0) {
          a->SendMessage(u"Output Monitor : Succeeding because " + x + u" not found", Success);
          result = true;
        }
        break;
      case mbTerminateIfFound:
        if (FMatchCount > 0) {
          a->SendMessage(FTerminateFailed ? u"Output Monitor : Failing because " + x +
                                                u" found. Unable to terminate action."
                                          : u"Ouptut Monitor : Terminated because " + x + u" found.",
                         Error);
          result = false;
        }
        break;
      case mbFirstMatchToVariable:
      case mbLastMatchToVariable:
        // Without a match the variable keeps its earlier value.
        if (FMatchCount > 0) {
          a->SendMessage(u"Output Monitor : Matching string for " + x + u" written to variable " + FVariableName,
                         Information);
          a->SetVariable(FVariableName, Variant(FMatchedOutput));
        }
        break;
      case mbAllMatchesToVariable:
        if (FMatchCount > 0) {
          a->SendMessage(u"Output Monitor : " + IntToStr(FMatchCount) + u" matches for " + x +
                             u" written to variable " + FVariableName,
                         Information);
          a->SetVariable(FVariableName, Variant(FMatchedOutput));
        }
        break;
      case mbMatchCountToVariable:
        // Unlike the other variable behaviours this one also writes when nothing matched, so the
        // variable becomes 0. It is stored as an integer, not as the text in FMatchedOutput.
        a->SendMessage(u"Output Monitor : " + IntToStr(FMatchCount) + u" matches for " + x +
                           u". Count written to variable " + FVariableName,
                       Information);
        a->SetVariable(FVariableName, Variant(static_cast<std::int32_t>(FMatchCount)));
        break;
      default:
        break;
    }
  }
  return result;
}

// The defaults given here repeat the field initialisers in the class; change both together.
TASKELO_DEFINE_META(TZBActionOutputMonitor, TSerializableObject) {
  meta.ClassAttr<SerializeAs>(u"action.outputmonitor");
  meta.Property(u"MatchMode", &TZBActionOutputMonitor::GetMatchMode, &TZBActionOutputMonitor::SetMatchMode)
      .Default(Variant(std::int32_t{mmString}));
  meta.Property(u"Behaviour", &TZBActionOutputMonitor::GetBehaviour, &TZBActionOutputMonitor::SetBehaviour)
      .Default(Variant(std::int32_t{mbFailIfFound}));
  meta.Property(u"MatchString", &TZBActionOutputMonitor::GetMatchString, &TZBActionOutputMonitor::SetMatchString);
  meta.Property(u"CaseSensitive", &TZBActionOutputMonitor::GetCaseSensitive,
                &TZBActionOutputMonitor::SetCaseSensitive)
      .Default(false);
  meta.Property(u"WholeWords", &TZBActionOutputMonitor::GetWholeWords, &TZBActionOutputMonitor::SetWholeWords)
      .Default(false);
  meta.Property(u"VariableName", &TZBActionOutputMonitor::GetVariableName, &TZBActionOutputMonitor::SetVariableName)
      .TypeName(u"TVariableName");
}

void RegisterOutputMonitorTypes() {
  TSerializationRegistry::RegisterClass<TZBActionOutputMonitor>();
  // The check keeps a service registration that is already there, whether from an earlier call or
  // another implementation.
  if (!TCoreIoC::IsRegistered<IZBActionOutputMonitor>())
    TCoreIoCRegister::RegisterType<IZBActionOutputMonitor, TZBActionOutputMonitor>(false);
}

}  // namespace taskelo
