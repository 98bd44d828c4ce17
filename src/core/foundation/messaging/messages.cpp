/*
 * Builds the records that report a build's events, from build start down to single actions,
 * metrics and variable changes, and replaces secrets in their texts. Constructors store what they
 * are given unchecked and, except for the variable change, stamp the record with the time it is
 * made, so a record that waits in a queue keeps its own time. The instance ID methods join an ID
 * and a number into one text, by which start, status and end records of the same run can be
 * matched. MaskSecretsOf picks the record type by message ID and points the caller at a masked
 * copy only when a text changes.
 */
#include "core/foundation/messaging/messages.h"

#include <charconv>
#include <utility>

#include "core/base/secrets/secret_registry.h"
#include "core/foundation/messaging/messaging_internal.h"

namespace taskelo {

namespace {

// The ID followed by the instance number, built in one allocation.
String Join(const String& id, std::int32_t instance) {
  // The longest 32-bit value, "-2147483648", takes 11 characters, so to_chars cannot run out of
  // room and its error code needs no check. A wider instance type would need a larger buffer.
  char digits[12];
  // to_chars writes no terminating zero, so this pointer is the only mark of where the number
  // stops: instance 12 leaves it at digits + 2.
  const auto end = std::to_chars(digits, digits + sizeof digits, instance).ptr;
  String joined;
  // The final length is known here, so neither the append nor the loop has to grow the string: an
  // ID of 38 characters with instance 7 reserves 39.
  joined.reserve(id.size() + static_cast<std::size_t>(end - digits));
  // The number follows the ID with no separator, and a zero is written like any other number:
  // "Task" with 0 gives "Task0", with 12 "Task12", with -1 "Task-1".
  joined.append(id);
  // Digits and the minus sign are ASCII and have the same values in UTF-16, so widening each
  // character is the whole conversion.
  for (const char* d = digits; d != end; ++d) joined.push_back(static_cast<char16_t>(*d));
  return joined;
}

}  // namespace

// Texts are taken by value and moved in, so a caller that passes a temporary pays for no copy. The
// restart flag comes before the auto-start flag in the parameters but after it in the initialiser
// list; both are bool, so swapped arguments would compile without a warning.
TCoreBuildStartMessage::TCoreBuildStartMessage(String AProjectFile, String AServerProjectID, String AStartedBy,
                                               bool AIsRestart, bool AIsAutoStart)
    : MessageDateTime(Now()),
      ProjectFile(std::move(AProjectFile)),
      ServerProjectID(std::move(AServerProjectID)),
      StartedBy(std::move(AStartedBy)),
      IsAutoStart(AIsAutoStart),
      IsRestart(AIsRestart) {}

// The result and the stopped flag are stored independently and nothing here makes them agree, so a
// reader has to look at both. The failing action's ID and instance are kept as separate fields,
// not joined.
TCoreBuildEndMessage::TCoreBuildEndMessage(String AErrorActionID, std::int32_t AErrorActionInstance, bool ABuildResult,
                                           bool ABuildStopped)
    : MessageDateTime(Now()),
      ErrorActionID(std::move(AErrorActionID)),
      ErrorActionInstance(AErrorActionInstance),
      BuildResult(ABuildResult),
      BuildStopped(ABuildStopped) {}

// The number is required by the signature but dropped, as in the two continue messages below: the
// time stamp is all the constructor records.
TCoreBuildPauseMessage::TCoreBuildPauseMessage(std::int32_t) : MessageDateTime(Now()) {}

TCoreBuildContinueMessage::TCoreBuildContinueMessage(std::int32_t) : MessageDateTime(Now()) {}

TCoreBuildSetLogTitleMessage::TCoreBuildSetLogTitleMessage(String ALogTitle)
    : MessageDateTime(Now()), LogTitle(std::move(ALogTitle)) {}

TCoreBuildExportLogMessage::TCoreBuildExportLogMessage(String ACallingActionID)
    : MessageDateTime(Now()), CallingActionID(std::move(ACallingActionID)) {}

// The list's own ID, its target and its parent action are all supplied by the caller; no link
// between them is looked up or verified here.
TCoreActionListStartMessage::TCoreActionListStartMessage(String ATargetCurrentID, String ATargetID,
                                                         std::int32_t AActionListInstance, String AActionListName,
                                                         String AParentActionID, std::int32_t AParentActionInstance,
                                                         bool AIsAsync)
    : MessageDateTime(Now()),
      TargetCurrentID(std::move(ATargetCurrentID)),
      TargetID(std::move(ATargetID)),
      ActionListInstance(AActionListInstance),
      ActionListName(std::move(AActionListName)),
      ParentActionID(std::move(AParentActionID)),
      ParentActionInstance(AParentActionInstance),
      IsAsync(AIsAsync) {}
// The key is built from TargetCurrentID, not TargetID. The end record uses the same pair, so a
// list started with "Main" and 2 is "Main2" in both, provided the sender passes the same two
// values each time.
String TCoreActionListStartMessage::ActionListInstanceID() const { return Join(TargetCurrentID, ActionListInstance); }
// Joined the same way as an action's own ActionInstanceID, so the two texts can be compared
// directly: parent "Loop" with instance 3 gives "Loop3", as that action's start record does.
String TCoreActionListStartMessage::ParentActionInstanceID() const {
  return Join(ParentActionID, ParentActionInstance);
}

// No parent action is taken here. A reader that needs the parent when the list ends has to keep it
// from the start record, found again through ActionListInstanceID.
TCoreActionListEndMessage::TCoreActionListEndMessage(String ATargetCurrentID, String ATargetID,
                                                     std::int32_t AActionListInstance, String AActionListName,
                                                     bool AIsAsync, bool AActionListResult)
    : MessageDateTime(Now()),
      TargetCurrentID(std::move(ATargetCurrentID)),
      TargetID(std::move(ATargetID)),
      ActionListInstance(AActionListInstance),
      ActionListName(std::move(AActionListName)),
      IsAsync(AIsAsync),
      ActionListResult(AActionListResult) {}
String TCoreActionListEndMessage::ActionListInstanceID() const { return Join(TargetCurrentID, ActionListInstance); }

TCoreTargetStatusMessage::TCoreTargetStatusMessage(String ATargetCurrentID, String ATargetID, String AParentTargetID,
                                                   std::int32_t AParentTargetInstance, String ATargetName,
                                                   bool AIsAsync, TStatusTag AStatus, String AMessageText)
    : MessageDateTime(Now()),
      TargetCurrentID(std::move(ATargetCurrentID)),
      TargetID(std::move(ATargetID)),
      MessageText(std::move(AMessageText)),
      Status(AStatus),
      TargetName(std::move(ATargetName)),
      ParentTargetID(std::move(AParentTargetID)),
      ParentTargetInstance(AParentTargetInstance),
      IsAsync(AIsAsync) {}
String TCoreTargetStatusMessage::ActionListInstanceID() const { return Join(TargetCurrentID, TargetInstance); }

// Five texts stand in a row here, from the class name to the original action ID, and the compiler
// cannot tell them apart. When adding or moving a parameter, check each call against this order.
TCoreActionStartMessage::TCoreActionStartMessage(String AActionID, std::int32_t AActionInstance,
                                                 std::int32_t AActionImageIndex, String AActionClassName,
                                                 String AActionName, String AActionDescription, String AActionLogTitle,
                                                 String AOriginalActionID, TZBActionStatus AActionStatus,
                                                 bool AActionHidden, String AParentActionID,
                                                 std::int32_t AParentActionInstance, String ATargetCurrentID,
                                                 String ATargetID, std::int32_t ATargetInstance, bool AIsAsync,
                                                 bool AIgnoreErrors)
    : MessageDateTime(Now()),
      ActionID(std::move(AActionID)),
      ActionInstance(AActionInstance),
      ActionImageIndex(AActionImageIndex),
      ActionClassName(std::move(AActionClassName)),
      ActionName(std::move(AActionName)),
      ActionDescription(std::move(AActionDescription)),
      ActionLogTitle(std::move(AActionLogTitle)),
      OriginalActionID(std::move(AOriginalActionID)),
      ActionStatus(AActionStatus),
      ActionHidden(AActionHidden),
      ParentActionID(std::move(AParentActionID)),
      ParentActionInstance(AParentActionInstance),
      TargetCurrentID(std::move(ATargetCurrentID)),
      TargetID(std::move(ATargetID)),
      TargetInstance(ATargetInstance),
      IsAsync(AIsAsync),
      IgnoreErrors(AIgnoreErrors) {}
String TCoreActionStartMessage::ActionInstanceID() const { return Join(ActionID, ActionInstance); }
// This record calls the list's number TargetInstance where the end and status records call it
// ActionListInstance. The values must be the same for the keys to meet: "Main" with 4 is "Main4"
// in each.
String TCoreActionStartMessage::ActionListInstanceID() const { return Join(TargetCurrentID, TargetInstance); }
String TCoreActionStartMessage::ParentActionInstanceID() const { return Join(ParentActionID, ParentActionInstance); }

// Of the descriptive texts only the log title is repeated here; class name, name and description
// come with the start record, which shares the ActionInstanceID. The hidden flag is the last
// parameter here, while the start record takes it right after the status.
TCoreActionEndMessage::TCoreActionEndMessage(String AActionID, std::int32_t AActionInstance, String AActionLogTitle,
                                             String AOriginalActionID, TZBActionStatus AActionStatus,
                                             bool AActionResult, TCoreEndActionMessageSubType AMessageSubType,
                                             String AParentActionID, std::int32_t AParentActionInstance,
                                             String ATargetCurrentID, String ATargetID,
                                             std::int32_t AActionListInstance, bool AActionHidden)
    : MessageDateTime(Now()),
      ActionID(std::move(AActionID)),
      ActionInstance(AActionInstance),
      ActionResult(AActionResult),
      ActionStatus(AActionStatus),
      ActionHidden(AActionHidden),
      OriginalActionID(std::move(AOriginalActionID)),
      TargetCurrentID(std::move(ATargetCurrentID)),
      TargetID(std::move(ATargetID)),
      ActionListInstance(AActionListInstance),
      ActionLogTitle(std::move(AActionLogTitle)),
      ParentActionID(std::move(AParentActionID)),
      ParentActionInstance(AParentActionInstance),
      MessageSubType(AMessageSubType) {}
String TCoreActionEndMessage::ActionInstanceID() const { return Join(ActionID, ActionInstance); }
String TCoreActionEndMessage::ActionListInstanceID() const { return Join(TargetCurrentID, ActionListInstance); }
String TCoreActionEndMessage::ParentActionInstanceID() const { return Join(ParentActionID, ParentActionInstance); }

// Narrower than the action end record: it takes no target ID, log title, sub-type or hidden flag.
// With only IDs, numbers and states in it, it needs no case in MaskSecretsOf.
TCoreActionEndGroupMessage::TCoreActionEndGroupMessage(String AActionID, std::int32_t AActionInstance,
                                                       String AOriginalActionID, TZBActionStatus AActionStatus,
                                                       bool AActionResult, String AParentActionID,
                                                       std::int32_t AParentActionInstance, String ATargetCurrentID,
                                                       std::int32_t AActionListInstance)
    : MessageDateTime(Now()),
      ActionID(std::move(AActionID)),
      ActionInstance(AActionInstance),
      ActionResult(AActionResult),
      ActionStatus(AActionStatus),
      OriginalActionID(std::move(AOriginalActionID)),
      TargetCurrentID(std::move(ATargetCurrentID)),
      ActionListInstance(AActionListInstance),
      ParentActionID(std::move(AParentActionID)),
      ParentActionInstance(AParentActionInstance) {}
String TCoreActionEndGroupMessage::ActionInstanceID() const { return Join(ActionID, ActionInstance); }
String TCoreActionEndGroupMessage::ActionListInstanceID() const { return Join(TargetCurrentID, ActionListInstance); }
String TCoreActionEndGroupMessage::ParentActionInstanceID() const {
  return Join(ParentActionID, ParentActionInstance);
}

// Names the action by its original ID and target with no instance number, so separate runs of one
// action in one target give the same pair. The end record below takes the same two values.
TCoreActionBreakPointMessage::TCoreActionBreakPointMessage(String AOriginalActionID, String ATargetID)
    : MessageDateTime(Now()), OriginalActionID(std::move(AOriginalActionID)), TargetID(std::move(ATargetID)) {}

TCoreActionEndBreakPointMessage::TCoreActionEndBreakPointMessage(String AOriginalActionID, String ATargetID)
    : MessageDateTime(Now()), OriginalActionID(std::move(AOriginalActionID)), TargetID(std::move(ATargetID)) {}

TCoreActionStatusMessage::TCoreActionStatusMessage(String AActionID, std::int32_t AActionInstance,
                                                   String AActionClassName, String ATargetCurrentID, String ATargetID,
                                                   std::int32_t AActionListInstance, TStatusTag AStatus,
                                                   String AMessageText, bool AActionHidden, bool AActionIgnoreErrors)
    : MessageDateTime(Now()),
      ActionID(std::move(AActionID)),
      ActionInstance(AActionInstance),
      ActionClassName(std::move(AActionClassName)),
      TargetCurrentID(std::move(ATargetCurrentID)),
      TargetID(std::move(ATargetID)),
      ActionListInstance(AActionListInstance),
      Status(AStatus),
      MessageText(std::move(AMessageText)),
      ActionHidden(AActionHidden),
      ActionIgnoreErrors(AActionIgnoreErrors) {}
String TCoreActionStatusMessage::ActionInstanceID() const { return Join(ActionID, ActionInstance); }
String TCoreActionStatusMessage::ActionListInstanceID() const { return Join(TargetCurrentID, ActionListInstance); }

// Progress is stored as given, with no range check, so a reader that draws it must cope with any
// 32-bit value. There is no instance number either, hence no joined ID to match against a start
// record.
TCoreActionProgressMessage::TCoreActionProgressMessage(String AActionID, String AOriginalActionID, String ATargetID,
                                                       String AMessageText, std::int32_t AProgress,
                                                       TStatusTag AStatus)
    : MessageDateTime(Now()),
      ActionID(std::move(AActionID)),
      OriginalActionID(std::move(AOriginalActionID)),
      TargetID(std::move(ATargetID)),
      MessageText(std::move(AMessageText)),
      Progress(AProgress),
      Status(AStatus) {}

// The duration is unsigned: a negative number passed in would wrap, -1 becoming 4294967295.
TCoreActionPausingMessage::TCoreActionPausingMessage(std::uint32_t AMilliseconds)
    : MessageDateTime(Now()), Milliseconds(AMilliseconds) {}

TCoreActionContinuingMessage::TCoreActionContinuingMessage(std::int32_t) : MessageDateTime(Now()) {}

TCoreActionSetLogTitleMessage::TCoreActionSetLogTitleMessage(String AActionID, std::int32_t AActionInstance,
                                                             String ATargetCurrentID, std::int32_t AActionListInstance,
                                                             String ALogTitle)
    : MessageDateTime(Now()),
      ActionID(std::move(AActionID)),
      ActionInstance(AActionInstance),
      TargetCurrentID(std::move(ATargetCurrentID)),
      ActionListInstance(AActionListInstance),
      LogTitle(std::move(ALogTitle)) {}
String TCoreActionSetLogTitleMessage::ActionInstanceID() const { return Join(ActionID, ActionInstance); }
String TCoreActionSetLogTitleMessage::ActionListInstanceID() const {
  return Join(TargetCurrentID, ActionListInstance);
}

TCoreActionStartMessageGroupMessage::TCoreActionStartMessageGroupMessage(
    String AActionID, std::int32_t AActionInstance, String ATargetCurrentID, std::int32_t AActionListInstance,
    TMessageGroupType AMessageGroupType, String AMessageGroupName, TStatusTag AStatus, bool AActionHidden)
    : MessageDateTime(Now()),
      ActionID(std::move(AActionID)),
      ActionInstance(AActionInstance),
      ActionHidden(AActionHidden),
      TargetCurrentID(std::move(ATargetCurrentID)),
      ActionListInstance(AActionListInstance),
      MessageGroupType(AMessageGroupType),
      MessageGroupName(std::move(AMessageGroupName)),
      Status(AStatus) {}
String TCoreActionStartMessageGroupMessage::ActionInstanceID() const { return Join(ActionID, ActionInstance); }
String TCoreActionStartMessageGroupMessage::ActionListInstanceID() const {
  return Join(TargetCurrentID, ActionListInstance);
}

// The group name is the second parameter here but the sixth in the start record. Next to the
// action ID, also a String, a swap would go unnoticed by the compiler.
TCoreActionEndMessageGroupMessage::TCoreActionEndMessageGroupMessage(String AActionID, String AGroupName,
                                                                     std::int32_t AActionInstance,
                                                                     String ATargetCurrentID,
                                                                     std::int32_t AActionListInstance,
                                                                     TStatusTag AStatus, bool AActionHidden)
    : MessageDateTime(Now()),
      ActionID(std::move(AActionID)),
      ActionInstance(AActionInstance),
      ActionHidden(AActionHidden),
      TargetCurrentID(std::move(ATargetCurrentID)),
      ActionListInstance(AActionListInstance),
      Status(AStatus),
      GroupName(std::move(AGroupName)) {}
String TCoreActionEndMessageGroupMessage::ActionInstanceID() const { return Join(ActionID, ActionInstance); }
String TCoreActionEndMessageGroupMessage::ActionListInstanceID() const {
  return Join(TargetCurrentID, ActionListInstance);
}

// ActionResult, ActionStatus, Status and HasChildErrors are separate inputs and none is worked out
// from another, so the sender must set them consistently.
TCoreActionChildrenDoneMessage::TCoreActionChildrenDoneMessage(
    String AActionID, std::int32_t AActionInstance, bool AActionResult, TZBActionStatus AActionStatus,
    String AOriginalActionID, String ATargetCurrentID, String ATargetID, std::int32_t AActionListInstance,
    String AMessageText, String AParentActionID, std::int32_t AParentActionInstance,
    TCoreEndActionMessageSubType AMessageSubType, TStatusTag AStatus, bool AHasChildErrors)
    : MessageDateTime(Now()),
      ActionID(std::move(AActionID)),
      ActionInstance(AActionInstance),
      ActionResult(AActionResult),
      ActionStatus(AActionStatus),
      OriginalActionID(std::move(AOriginalActionID)),
      TargetCurrentID(std::move(ATargetCurrentID)),
      TargetID(std::move(ATargetID)),
      ActionListInstance(AActionListInstance),
      MessageText(std::move(AMessageText)),
      ParentActionID(std::move(AParentActionID)),
      ParentActionInstance(AParentActionInstance),
      MessageSubType(AMessageSubType),
      Status(AStatus),
      HasChildErrors(AHasChildErrors) {}
String TCoreActionChildrenDoneMessage::ActionInstanceID() const { return Join(ActionID, ActionInstance); }
String TCoreActionChildrenDoneMessage::ActionListInstanceID() const {
  return Join(TargetCurrentID, ActionListInstance);
}
String TCoreActionChildrenDoneMessage::ParentActionInstanceID() const {
  return Join(ParentActionID, ParentActionInstance);
}

TCoreMetricsDataMessage::TCoreMetricsDataMessage(String AActionID, std::int32_t AActionInstance, String ACategory,
                                                 String AName, TCoreMetricType AMetricType, bool ASingleton,
                                                 String AStringValue, std::int32_t AIntValue, double AFloatValue)
    : MessageDateTime(Now()),
      ActionID(std::move(AActionID)),
      ActionInstance(AActionInstance),
      MetricType(AMetricType),
      StringValue(std::move(AStringValue)),
      IntValue(AIntValue),
      FloatValue(AFloatValue),
      Singleton(ASingleton),
      Category(std::move(ACategory)),
      Name(std::move(AName)) {}

// For a metric that belongs to no action: it delegates with an empty action ID and instance 0, so
// all fields are still set in one place. ActionInstanceID of such a record is "0", not an empty
// text, so test ActionID to tell the two kinds apart.
TCoreMetricsDataMessage::TCoreMetricsDataMessage(String ACategory, String AName, TCoreMetricType AMetricType,
                                                 bool ASingleton, String AStringValue, std::int32_t AIntValue,
                                                 double AFloatValue)
    : TCoreMetricsDataMessage(String(), 0, std::move(ACategory), std::move(AName), AMetricType, ASingleton,
                              std::move(AStringValue), AIntValue, AFloatValue) {}
String TCoreMetricsDataMessage::ActionInstanceID() const { return Join(ActionID, ActionInstance); }

// The one constructor here that sets no MessageDateTime. The value stays a Variant with its own
// type, which is why masking treats this record separately.
TCoreVariableChangeMessage::TCoreVariableChangeMessage(String AName, Variant AValue, TVariableScope AScope,
                                                       bool AIsReset, String AProjectID)
    : Name(std::move(AName)),
      Value(std::move(AValue)),
      VariableScope(AScope),
      IsReset(AIsReset),
      ProjectID(std::move(AProjectID)) {}

namespace {

// The record's listed texts masked; a copy is made at the first text that changes.
template <typename T, typename... Fields>
void MaskTexts(std::shared_ptr<IMessage>& message, Fields... fields) {
  // The cast is unchecked: T must be the type that the record's message ID stands for, which the
  // switch in MaskSecretsOf ensures. The record is only read, since others may hold the same
  // message.
  const T& record = *static_cast<const T*>(message->MessagePtr());
  // Stays null until a text really changes, so a message with nothing to mask costs no allocation
  // and keeps its identity.
  std::shared_ptr<TKDMessageWrapper<T>> copy;
  auto mask = [&](String T::*field) {
    String masked;
    // The result is judged by address, not by comparing characters: getting back a reference to
    // the field itself means nothing was replaced, and masked is then left unused.
    const String& shown = TSecretRegistry::Mask(record.*field, masked);
    if (&shown == &(record.*field)) return;
    // Built from the existing record rather than through the long constructor, so the other
    // fields, the original time stamp included, carry over. Later fields reuse the copy: if the
    // second and third of three texts change, one copy receives both.
    if (!copy) copy = std::make_shared<TKDMessageWrapper<T>>(record);
    static_cast<T*>(copy->MessagePtr())->*field = std::move(masked);
  };
  (mask(fields), ...);
  // Must stay after the last field. Assigning earlier could release the last reference to the old
  // message while record still refers into it.
  if (copy) message = std::move(copy);
}

// Does for a variable's value what MaskTexts does for plain String fields. Only Value is examined;
// the other fields pass into the copy as they are.
void MaskVariableValue(std::shared_ptr<IMessage>& message) {
  using T = TCoreVariableChangeMessage;
  const T& record = *static_cast<const T*>(message->MessagePtr());
  const auto type = record.Value.VarType();
  // Only the two string types go on. A number or a Boolean keeps its type, where masking it would
  // first mean turning it into text.
  if (type != varUString && type != varOleStr) return;
  // Held in a named local because the check below compares addresses: the text has to stay in one
  // place while Mask runs and until its result has been compared.
  const String text = record.Value.AsString();
  String masked;
  if (&TSecretRegistry::Mask(text, masked) == &text) return;
  auto copy = std::make_shared<TKDMessageWrapper<T>>(record);
  static_cast<T*>(copy->MessagePtr())->Value = Variant(std::move(masked));
  // As in MaskTexts, the old message is let go only once the copy is complete and record is no
  // longer needed.
  message = std::move(copy);
}

}  // namespace

// Works through the caller's pointer: afterwards it refers either to the same message or to a new
// masked one. Other holders of the original still see the unmasked texts, so a caller has to pass
// on the pointer it gets back.
void MaskSecretsOf(std::shared_ptr<IMessage>& message) {
  // A null message is left null. With no secrets registered, the second test spares every message
  // the type switch and the scan of its texts.
  if (!message || TSecretRegistry::Empty()) return;
  // Each case must name the same record type in its label and in its using line, because MaskTexts
  // casts on the strength of it. A new record with readable text needs its own case, and a new
  // text field must be added to the list of its record.
  switch (MessageIDOf(message->MessagePtr())) {
    case TCoreBuildStartMessage::ID: {
      using T = TCoreBuildStartMessage;
      // The ID fields are left out here and in the cases below. The joined instance IDs are made
      // from them, so a masked copy still matches the other records of the same run.
      return MaskTexts<T>(message, &T::ProjectFile, &T::StartedBy);
    }
    case TCoreBuildSetLogTitleMessage::ID: {
      using T = TCoreBuildSetLogTitleMessage;
      return MaskTexts<T>(message, &T::LogTitle);
    }
    case TCoreActionListStartMessage::ID: {
      using T = TCoreActionListStartMessage;
      return MaskTexts<T>(message, &T::ActionListName);
    }
    case TCoreActionListEndMessage::ID: {
      using T = TCoreActionListEndMessage;
      return MaskTexts<T>(message, &T::ActionListName);
    }
    case TCoreTargetStatusMessage::ID: {
      using T = TCoreTargetStatusMessage;
      return MaskTexts<T>(message, &T::MessageText, &T::TargetName);
    }
    case TCoreActionStartMessage::ID: {
      using T = TCoreActionStartMessage;
      // The three texts are checked one by one: if only the description holds a secret, the copy
      // differs from the original in that field alone.
      return MaskTexts<T>(message, &T::ActionName, &T::ActionDescription, &T::ActionLogTitle);
    }
    case TCoreActionEndMessage::ID: {
      using T = TCoreActionEndMessage;
      return MaskTexts<T>(message, &T::ActionLogTitle);
    }
    case TCoreActionStatusMessage::ID: {
      using T = TCoreActionStatusMessage;
      return MaskTexts<T>(message, &T::MessageText);
    }
    case TCoreActionProgressMessage::ID: {
      using T = TCoreActionProgressMessage;
      return MaskTexts<T>(message, &T::MessageText);
    }
    case TCoreActionSetLogTitleMessage::ID: {
      using T = TCoreActionSetLogTitleMessage;
      return MaskTexts<T>(message, &T::LogTitle);
    }
    case TCoreActionStartMessageGroupMessage::ID: {
      using T = TCoreActionStartMessageGroupMessage;
      return MaskTexts<T>(message, &T::MessageGroupName);
    }
    case TCoreActionEndMessageGroupMessage::ID: {
      using T = TCoreActionEndMessageGroupMessage;
      return MaskTexts<T>(message, &T::GroupName);
    }
    case TCoreActionChildrenDoneMessage::ID: {
      using T = TCoreActionChildrenDoneMessage;
      return MaskTexts<T>(message, &T::MessageText);
    }
    case TCoreMetricsDataMessage::ID: {
      using T = TCoreMetricsDataMessage;
      // The category and the name are masked along with the value, since all three are free text
      // from the sender. IntValue and FloatValue are carried over unchanged.
      return MaskTexts<T>(message, &T::StringValue, &T::Category, &T::Name);
    }
    case TCoreVariableChangeMessage::ID: return MaskVariableValue(message);
    // The record types built above that have no case, such as pause, breakpoint and build end, are
    // given only IDs, numbers, flags and states. An unknown ID also ends here and its message
    // passes through untouched.
    default: return;
  }
}

}  // namespace taskelo
