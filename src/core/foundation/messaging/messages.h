// The run-event records: what a run reports, step by step, to the run log and the hosts.
//
// Each record is a plain value whose first field is its number (MsgID); receivers pick their
// handler by it. Every field starts zeroed (empty text, 0, False, the first enumeration value),
// so a field that a constructor does not set never carries garbage. Constructors set MsgID,
// the time of construction (all but the variable change) and the fields they take, in the
// argument order shown by their parameter names; several take arguments in another order than
// the fields are declared.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "core/base/core_types.h"
#include "core/base/date_time.h"
#include "core/base/strings.h"
#include "core/base/variant.h"
#include "core/base/export.h"

namespace taskelo {
TASKELO_API_BEGIN

// Twelve bytes that carry nothing; kept so every record keeps its shape.
using TMessageFiller = std::array<std::uint8_t, 12>;

enum TCoreEndActionMessageSubType : std::uint8_t { msNone, msEndSwitchList, msExceptionHandled };
enum TCoreMetricType : std::uint8_t { mtInt, mtString };

// The number of any record, read from its first field.
inline std::uint32_t MessageIDOf(const void* record) noexcept { return *static_cast<const std::uint32_t*>(record); }

// 5121: a run starts.
struct TCoreBuildStartMessage {
  static constexpr std::uint32_t ID = 5121;
  std::uint32_t MsgID = ID;
  TMessageFiller Dummy{};
  TDateTime MessageDateTime = 0;
  String ProjectFile;
  String ServerProjectID;
  String StartedBy;
  bool IsAutoStart = false;
  bool IsRestart = false;

  TCoreBuildStartMessage() = default;
  TCoreBuildStartMessage(String AProjectFile, String AServerProjectID, String AStartedBy, bool AIsRestart,
                         bool AIsAutoStart);
};

// 5122: a run ends.
struct TCoreBuildEndMessage {
  static constexpr std::uint32_t ID = 5122;
  std::uint32_t MsgID = ID;
  TMessageFiller Dummy{};
  TDateTime MessageDateTime = 0;
  String ErrorActionID;
  std::int32_t ErrorActionInstance = 0;
  bool BuildResult = false;
  bool BuildStopped = false;

  TCoreBuildEndMessage() = default;
  TCoreBuildEndMessage(String AErrorActionID, std::int32_t AErrorActionInstance, bool ABuildResult, bool ABuildStopped);
};

// 5123: the run pauses. The argument is ignored.
struct TCoreBuildPauseMessage {
  static constexpr std::uint32_t ID = 5123;
  std::uint32_t MsgID = ID;
  TMessageFiller Dummy{};
  TDateTime MessageDateTime = 0;

  TCoreBuildPauseMessage() = default;
  explicit TCoreBuildPauseMessage(std::int32_t ADummy);
};

// 5124: the run continues. The argument is ignored.
struct TCoreBuildContinueMessage {
  static constexpr std::uint32_t ID = 5124;
  std::uint32_t MsgID = ID;
  TMessageFiller Dummy{};
  TDateTime MessageDateTime = 0;

  TCoreBuildContinueMessage() = default;
  explicit TCoreBuildContinueMessage(std::int32_t ADummy);
};

// 5125: the run's log title changes.
struct TCoreBuildSetLogTitleMessage {
  static constexpr std::uint32_t ID = 5125;
  std::uint32_t MsgID = ID;
  TMessageFiller Dummy{};
  TDateTime MessageDateTime = 0;
  String LogTitle;

  TCoreBuildSetLogTitleMessage() = default;
  explicit TCoreBuildSetLogTitleMessage(String ALogTitle);
};

// 5127: an action asks for the log to be exported.
struct TCoreBuildExportLogMessage {
  static constexpr std::uint32_t ID = 5127;
  std::uint32_t MsgID = ID;
  TMessageFiller Dummy{};
  TDateTime MessageDateTime = 0;
  String CallingActionID;

  TCoreBuildExportLogMessage() = default;
  explicit TCoreBuildExportLogMessage(String ACallingActionID);
};

// 5140: an action list starts.
struct TCoreActionListStartMessage {
  static constexpr std::uint32_t ID = 5140;
  std::uint32_t MsgID = ID;
  TMessageFiller Dummy{};
  TDateTime MessageDateTime = 0;
  String TargetCurrentID;
  String TargetID;
  std::int32_t ActionListInstance = 0;
  String ActionListName;
  String ParentActionID;
  std::int32_t ParentActionInstance = 0;
  bool IsAsync = false;

  TCoreActionListStartMessage() = default;
  TCoreActionListStartMessage(String ATargetCurrentID, String ATargetID, std::int32_t AActionListInstance,
                              String AActionListName, String AParentActionID, std::int32_t AParentActionInstance,
                              bool AIsAsync);
  String ActionListInstanceID() const;
  String ParentActionInstanceID() const;
};

// 5141: an action list ends.
struct TCoreActionListEndMessage {
  static constexpr std::uint32_t ID = 5141;
  std::uint32_t MsgID = ID;
  TMessageFiller Dummy{};
  TDateTime MessageDateTime = 0;
  String TargetCurrentID;
  String TargetID;
  std::int32_t ActionListInstance = 0;
  String ActionListName;
  bool IsAsync = false;
  bool ActionListResult = false;

  TCoreActionListEndMessage() = default;
  TCoreActionListEndMessage(String ATargetCurrentID, String ATargetID, std::int32_t AActionListInstance,
                            String AActionListName, bool AIsAsync, bool AActionListResult);
  String ActionListInstanceID() const;
};

// 5144: a log line of an action list itself. TargetInstance has no argument: it stays 0
// unless the sender assigns it.
struct TCoreTargetStatusMessage {
  static constexpr std::uint32_t ID = 5144;
  std::uint32_t MsgID = ID;
  TMessageFiller Dummy{};
  TDateTime MessageDateTime = 0;
  String TargetCurrentID;
  String TargetID;
  String MessageText;
  TStatusTag Status = Information;
  std::int32_t TargetInstance = 0;
  String TargetName;
  String ParentTargetID;
  std::int32_t ParentTargetInstance = 0;
  bool IsAsync = false;

  TCoreTargetStatusMessage() = default;
  TCoreTargetStatusMessage(String ATargetCurrentID, String ATargetID, String AParentTargetID,
                           std::int32_t AParentTargetInstance, String ATargetName, bool AIsAsync, TStatusTag AStatus,
                           String AMessageText);
  String ActionListInstanceID() const;  // TargetCurrentID + TargetInstance
};

// 5150: an action starts.
struct TCoreActionStartMessage {
  static constexpr std::uint32_t ID = 5150;
  std::uint32_t MsgID = ID;
  TMessageFiller Dummy{};
  TDateTime MessageDateTime = 0;
  String ActionID;
  std::int32_t ActionInstance = 0;
  std::int32_t ActionImageIndex = 0;
  String ActionClassName;
  String ActionName;
  String ActionDescription;
  String ActionLogTitle;
  String OriginalActionID;
  TZBActionStatus ActionStatus = bsReady;
  bool ActionHidden = false;
  String ParentActionID;
  std::int32_t ParentActionInstance = 0;
  String TargetCurrentID;
  String TargetID;
  std::int32_t TargetInstance = 0;
  bool IsAsync = false;
  bool IgnoreErrors = false;

  TCoreActionStartMessage() = default;
  TCoreActionStartMessage(String AActionID, std::int32_t AActionInstance, std::int32_t AActionImageIndex,
                          String AActionClassName, String AActionName, String AActionDescription,
                          String AActionLogTitle, String AOriginalActionID, TZBActionStatus AActionStatus,
                          bool AActionHidden, String AParentActionID, std::int32_t AParentActionInstance,
                          String ATargetCurrentID, String ATargetID, std::int32_t ATargetInstance, bool AIsAsync,
                          bool AIgnoreErrors);
  String ActionInstanceID() const;
  String ActionListInstanceID() const;  // TargetCurrentID + TargetInstance
  String ParentActionInstanceID() const;
};

// 5151: an action ends.
struct TCoreActionEndMessage {
  static constexpr std::uint32_t ID = 5151;
  std::uint32_t MsgID = ID;
  TMessageFiller Dummy{};
  TDateTime MessageDateTime = 0;
  String ActionID;
  std::int32_t ActionInstance = 0;
  bool ActionResult = false;
  TZBActionStatus ActionStatus = bsReady;
  bool ActionHidden = false;
  String OriginalActionID;
  String TargetCurrentID;
  String TargetID;
  std::int32_t ActionListInstance = 0;
  String ActionLogTitle;
  String ParentActionID;
  std::int32_t ParentActionInstance = 0;
  TCoreEndActionMessageSubType MessageSubType = msNone;

  TCoreActionEndMessage() = default;
  TCoreActionEndMessage(String AActionID, std::int32_t AActionInstance, String AActionLogTitle,
                        String AOriginalActionID, TZBActionStatus AActionStatus, bool AActionResult,
                        TCoreEndActionMessageSubType AMessageSubType, String AParentActionID,
                        std::int32_t AParentActionInstance, String ATargetCurrentID, String ATargetID,
                        std::int32_t AActionListInstance, bool AActionHidden);
  String ActionInstanceID() const;
  String ActionListInstanceID() const;
  String ParentActionInstanceID() const;
};

// 5152: a group action's children have ended. MessageSubType has no argument: it stays msNone
// unless the sender assigns it.
struct TCoreActionEndGroupMessage {
  static constexpr std::uint32_t ID = 5152;
  std::uint32_t MsgID = ID;
  TMessageFiller Dummy{};
  TDateTime MessageDateTime = 0;
  String ActionID;
  std::int32_t ActionInstance = 0;
  bool ActionResult = false;
  TZBActionStatus ActionStatus = bsReady;
  String OriginalActionID;
  String TargetCurrentID;
  std::int32_t ActionListInstance = 0;
  String ParentActionID;
  std::int32_t ParentActionInstance = 0;
  TCoreEndActionMessageSubType MessageSubType = msNone;

  TCoreActionEndGroupMessage() = default;
  TCoreActionEndGroupMessage(String AActionID, std::int32_t AActionInstance, String AOriginalActionID,
                             TZBActionStatus AActionStatus, bool AActionResult, String AParentActionID,
                             std::int32_t AParentActionInstance, String ATargetCurrentID,
                             std::int32_t AActionListInstance);
  String ActionInstanceID() const;
  String ActionListInstanceID() const;
  String ParentActionInstanceID() const;
};

// 5153: execution stops at a break point.
struct TCoreActionBreakPointMessage {
  static constexpr std::uint32_t ID = 5153;
  std::uint32_t MsgID = ID;
  TMessageFiller Dummy{};
  TDateTime MessageDateTime = 0;
  String OriginalActionID;
  String TargetID;

  TCoreActionBreakPointMessage() = default;
  TCoreActionBreakPointMessage(String AOriginalActionID, String ATargetID);
};

// 5154: execution leaves a break point.
struct TCoreActionEndBreakPointMessage {
  static constexpr std::uint32_t ID = 5154;
  std::uint32_t MsgID = ID;
  TMessageFiller Dummy{};
  TDateTime MessageDateTime = 0;
  String OriginalActionID;
  String TargetID;

  TCoreActionEndBreakPointMessage() = default;
  TCoreActionEndBreakPointMessage(String AOriginalActionID, String ATargetID);
};

// 5155: one log line of an action.
struct TCoreActionStatusMessage {
  static constexpr std::uint32_t ID = 5155;
  std::uint32_t MsgID = ID;
  TMessageFiller Dummy{};
  TDateTime MessageDateTime = 0;
  String ActionID;
  std::int32_t ActionInstance = 0;
  String ActionClassName;
  String TargetCurrentID;
  String TargetID;
  std::int32_t ActionListInstance = 0;
  TStatusTag Status = Information;
  String MessageText;
  bool ActionHidden = false;
  bool ActionIgnoreErrors = false;

  TCoreActionStatusMessage() = default;
  TCoreActionStatusMessage(String AActionID, std::int32_t AActionInstance, String AActionClassName,
                           String ATargetCurrentID, String ATargetID, std::int32_t AActionListInstance,
                           TStatusTag AStatus, String AMessageText, bool AActionHidden, bool AActionIgnoreErrors);
  String ActionInstanceID() const;
  String ActionListInstanceID() const;
};

// 5156: an action's progress.
struct TCoreActionProgressMessage {
  static constexpr std::uint32_t ID = 5156;
  std::uint32_t MsgID = ID;
  TMessageFiller Dummy{};
  TDateTime MessageDateTime = 0;
  String ActionID;
  String OriginalActionID;
  String TargetID;
  String MessageText;
  std::int32_t Progress = 0;
  TStatusTag Status = Information;

  TCoreActionProgressMessage() = default;
  TCoreActionProgressMessage(String AActionID, String AOriginalActionID, String ATargetID, String AMessageText,
                             std::int32_t AProgress, TStatusTag AStatus);
};

// 5157: an action pauses for a time.
struct TCoreActionPausingMessage {
  static constexpr std::uint32_t ID = 5157;
  std::uint32_t MsgID = ID;
  TMessageFiller Dummy{};
  TDateTime MessageDateTime = 0;
  std::uint32_t Milliseconds = 0;

  TCoreActionPausingMessage() = default;
  explicit TCoreActionPausingMessage(std::uint32_t AMilliseconds);
};

// 5158: the paused action continues. The argument is ignored.
struct TCoreActionContinuingMessage {
  static constexpr std::uint32_t ID = 5158;
  std::uint32_t MsgID = ID;
  TMessageFiller Dummy{};
  TDateTime MessageDateTime = 0;

  TCoreActionContinuingMessage() = default;
  explicit TCoreActionContinuingMessage(std::int32_t ADummy);
};

// 5159: an action's log title changes.
struct TCoreActionSetLogTitleMessage {
  static constexpr std::uint32_t ID = 5159;
  std::uint32_t MsgID = ID;
  TMessageFiller Dummy{};
  TDateTime MessageDateTime = 0;
  String ActionID;
  std::int32_t ActionInstance = 0;
  String TargetCurrentID;
  std::int32_t ActionListInstance = 0;
  String LogTitle;

  TCoreActionSetLogTitleMessage() = default;
  TCoreActionSetLogTitleMessage(String AActionID, std::int32_t AActionInstance, String ATargetCurrentID,
                                std::int32_t AActionListInstance, String ALogTitle);
  String ActionInstanceID() const;
  String ActionListInstanceID() const;
};

// 5160: an action opens a group of log lines.
struct TCoreActionStartMessageGroupMessage {
  static constexpr std::uint32_t ID = 5160;
  std::uint32_t MsgID = ID;
  TMessageFiller Dummy{};
  TDateTime MessageDateTime = 0;
  String ActionID;
  std::int32_t ActionInstance = 0;
  bool ActionHidden = false;
  String TargetCurrentID;
  std::int32_t ActionListInstance = 0;
  TMessageGroupType MessageGroupType = gtMessages;
  String MessageGroupName;
  TStatusTag Status = Information;

  TCoreActionStartMessageGroupMessage() = default;
  TCoreActionStartMessageGroupMessage(String AActionID, std::int32_t AActionInstance, String ATargetCurrentID,
                                      std::int32_t AActionListInstance, TMessageGroupType AMessageGroupType,
                                      String AMessageGroupName, TStatusTag AStatus, bool AActionHidden);
  String ActionInstanceID() const;
  String ActionListInstanceID() const;
};

// 5161: the group of log lines closes.
struct TCoreActionEndMessageGroupMessage {
  static constexpr std::uint32_t ID = 5161;
  std::uint32_t MsgID = ID;
  TMessageFiller Dummy{};
  TDateTime MessageDateTime = 0;
  String ActionID;
  std::int32_t ActionInstance = 0;
  bool ActionHidden = false;
  String TargetCurrentID;
  std::int32_t ActionListInstance = 0;
  TStatusTag Status = Information;
  String GroupName;

  TCoreActionEndMessageGroupMessage() = default;
  TCoreActionEndMessageGroupMessage(String AActionID, String AGroupName, std::int32_t AActionInstance,
                                    String ATargetCurrentID, std::int32_t AActionListInstance, TStatusTag AStatus,
                                    bool AActionHidden);
  String ActionInstanceID() const;
  String ActionListInstanceID() const;
};

// 5162: a container action's children are done.
struct TCoreActionChildrenDoneMessage {
  static constexpr std::uint32_t ID = 5162;
  std::uint32_t MsgID = ID;
  TMessageFiller Dummy{};
  TDateTime MessageDateTime = 0;
  String ActionID;
  std::int32_t ActionInstance = 0;
  bool ActionResult = false;
  TZBActionStatus ActionStatus = bsReady;
  String OriginalActionID;
  String TargetCurrentID;
  String TargetID;
  std::int32_t ActionListInstance = 0;
  String MessageText;
  String ParentActionID;
  std::int32_t ParentActionInstance = 0;
  TCoreEndActionMessageSubType MessageSubType = msNone;
  TStatusTag Status = Information;
  bool HasChildErrors = false;

  TCoreActionChildrenDoneMessage() = default;
  TCoreActionChildrenDoneMessage(String AActionID, std::int32_t AActionInstance, bool AActionResult,
                                 TZBActionStatus AActionStatus, String AOriginalActionID, String ATargetCurrentID,
                                 String ATargetID, std::int32_t AActionListInstance, String AMessageText,
                                 String AParentActionID, std::int32_t AParentActionInstance,
                                 TCoreEndActionMessageSubType AMessageSubType, TStatusTag AStatus,
                                 bool AHasChildErrors);
  String ActionInstanceID() const;
  String ActionListInstanceID() const;
  String ParentActionInstanceID() const;
};

// 5180: an action records a metric.
struct TCoreMetricsDataMessage {
  static constexpr std::uint32_t ID = 5180;
  std::uint32_t MsgID = ID;
  TMessageFiller Dummy{};
  TDateTime MessageDateTime = 0;
  String ActionID;
  std::int32_t ActionInstance = 0;
  TCoreMetricType MetricType = mtInt;
  String StringValue;
  std::int32_t IntValue = 0;
  double FloatValue = 0;
  bool Singleton = false;
  String Category;
  String Name;

  TCoreMetricsDataMessage() = default;
  TCoreMetricsDataMessage(String AActionID, std::int32_t AActionInstance, String ACategory, String AName,
                          TCoreMetricType AMetricType, bool ASingleton, String AStringValue, std::int32_t AIntValue,
                          double AFloatValue);
  // Without an action: ActionID empty, ActionInstance 0.
  TCoreMetricsDataMessage(String ACategory, String AName, TCoreMetricType AMetricType, bool ASingleton,
                          String AStringValue, std::int32_t AIntValue, double AFloatValue);
  String ActionInstanceID() const;
};

// 5190: a variable is set or reset. This record carries no time.
struct TCoreVariableChangeMessage {
  static constexpr std::uint32_t ID = 5190;
  std::uint32_t MsgID = ID;
  TMessageFiller Dummy{};
  String Name;
  Variant Value;
  TVariableScope VariableScope = vtLocal;
  bool IsReset = false;
  String ProjectID;

  TCoreVariableChangeMessage() = default;
  TCoreVariableChangeMessage(String AName, Variant AValue, TVariableScope AScope, bool AIsReset, String AProjectID);
};

class IMessage;

// Every text of a record that is shown (messages, titles, descriptions, list and group names,
// a metric's texts, a variable's text value) with each known secret masked
// (core/base/secrets/secret_registry.h). A record holding none stays the same object; one that
// does is replaced by a masked copy, so a record another holder may be reading is never changed.
// Identifiers and variable names are never masked. Records of numbers not listed in this file
// pass unchanged.
void MaskSecretsOf(std::shared_ptr<IMessage>& message);

TASKELO_API_END
}  // namespace taskelo
