/*
 * Builds run-event records from chosen arguments and reads their fields back, so a constructor
 * that stores an argument in the wrong member fails here. ExpectHeader checks the part that the
 * time-stamped records share, and each test then checks a record's own fields and the instance IDs
 * joined from them. The variable-change record has no time, so it skips that helper and has its
 * number and byte layout checked in a test of its own. The records are plain local objects: no
 * channel, dispatcher or thread takes part, and the tests share no state, so they can run in any
 * order.
 */
#include "core/foundation/messaging/messages.h"

#include <gtest/gtest.h>

#include <cstddef>

#include "core/base/sync.h"

namespace taskelo {
namespace {

// The number, an untouched filler and a time of construction.
template <typename T>
void ExpectHeader(const T& r) {
  // Compares the member with the class constant, so this follows along if the constant is changed;
  // the literal numbers are pinned in NumbersAreTheFixedOnes.
  EXPECT_EQ(r.MsgID, T::ID);
  EXPECT_EQ(MessageIDOf(&r), T::ID);
  // The number must sit at the very start of the record. A target's Dispatch gets only a void
  // pointer and has to learn the number before it can cast to the right type.
  EXPECT_EQ(static_cast<const void*>(&r.MsgID), static_cast<const void*>(&r));
  EXPECT_EQ(r.Dummy, TMessageFiller{});
  // Read after the record was built, so the record's time can't be later than this unless the
  // clock is set back in between.
  const TDateTime now = Now();
  // TDateTime counts in days, so 1.0 / 24 is one hour. The wide window tolerates a slow run yet
  // still catches a time left at zero.
  EXPECT_GT(r.MessageDateTime, now - 1.0 / 24);
  EXPECT_LE(r.MessageDateTime, now);
}

// Uses literals instead of T::ID so that renumbering a record fails here even though ExpectHeader
// would still pass. The series has gaps (5125 is followed by 5127), so a number can't be worked
// out from its neighbour. Every record is also built without arguments, which means each needs a
// default constructor.
TEST(RunEventRecords, NumbersAreTheFixedOnes) {
  EXPECT_EQ(TCoreBuildStartMessage().MsgID, 5121u);
  EXPECT_EQ(TCoreBuildEndMessage().MsgID, 5122u);
  EXPECT_EQ(TCoreBuildPauseMessage().MsgID, 5123u);
  EXPECT_EQ(TCoreBuildContinueMessage().MsgID, 5124u);
  EXPECT_EQ(TCoreBuildSetLogTitleMessage().MsgID, 5125u);
  EXPECT_EQ(TCoreBuildExportLogMessage().MsgID, 5127u);
  EXPECT_EQ(TCoreActionListStartMessage().MsgID, 5140u);
  EXPECT_EQ(TCoreActionListEndMessage().MsgID, 5141u);
  EXPECT_EQ(TCoreTargetStatusMessage().MsgID, 5144u);
  EXPECT_EQ(TCoreActionStartMessage().MsgID, 5150u);
  EXPECT_EQ(TCoreActionEndMessage().MsgID, 5151u);
  EXPECT_EQ(TCoreActionEndGroupMessage().MsgID, 5152u);
  EXPECT_EQ(TCoreActionBreakPointMessage().MsgID, 5153u);
  EXPECT_EQ(TCoreActionEndBreakPointMessage().MsgID, 5154u);
  EXPECT_EQ(TCoreActionStatusMessage().MsgID, 5155u);
  EXPECT_EQ(TCoreActionProgressMessage().MsgID, 5156u);
  EXPECT_EQ(TCoreActionPausingMessage().MsgID, 5157u);
  EXPECT_EQ(TCoreActionContinuingMessage().MsgID, 5158u);
  EXPECT_EQ(TCoreActionSetLogTitleMessage().MsgID, 5159u);
  EXPECT_EQ(TCoreActionStartMessageGroupMessage().MsgID, 5160u);
  EXPECT_EQ(TCoreActionEndMessageGroupMessage().MsgID, 5161u);
  EXPECT_EQ(TCoreActionChildrenDoneMessage().MsgID, 5162u);
  EXPECT_EQ(TCoreMetricsDataMessage().MsgID, 5180u);
  EXPECT_EQ(TCoreVariableChangeMessage().MsgID, 5190u);
}

// Neighbouring flags get opposite values, such as IsRestart true and IsAutoStart false, because
// two swapped bool arguments would compile without complaint and show up only in these checks.
TEST(RunEventRecords, BuildRecords) {
  TCoreBuildStartMessage s(u"p.qxp5", u"srv", u"me", /*IsRestart*/ true, /*IsAutoStart*/ false);
  ExpectHeader(s);
  EXPECT_EQ(s.ProjectFile, u"p.qxp5");
  EXPECT_EQ(s.ServerProjectID, u"srv");
  EXPECT_EQ(s.StartedBy, u"me");
  EXPECT_TRUE(s.IsRestart);
  EXPECT_FALSE(s.IsAutoStart);

  TCoreBuildEndMessage e(u"err", 7, true, false);
  ExpectHeader(e);
  EXPECT_EQ(e.ErrorActionID, u"err");
  EXPECT_EQ(e.ErrorActionInstance, 7);
  EXPECT_TRUE(e.BuildResult);
  EXPECT_FALSE(e.BuildStopped);

  // These three are temporaries that live until the call returns, which is long enough for the
  // helper. Only the header is checked; the 42 is not read back.
  ExpectHeader(TCoreBuildPauseMessage(42));
  ExpectHeader(TCoreBuildContinueMessage(42));
  ExpectHeader(TCoreActionContinuingMessage(42));

  TCoreBuildSetLogTitleMessage t(u"title");
  ExpectHeader(t);
  EXPECT_EQ(t.LogTitle, u"title");

  TCoreBuildExportLogMessage x(u"caller");
  ExpectHeader(x);
  EXPECT_EQ(x.CallingActionID, u"caller");
}

// The IDs passed to one record are all different texts and the two instances different numbers, so
// a mix-up between parameters of the same type changes at least one result.
TEST(RunEventRecords, ActionListRecords) {
  TCoreActionListStartMessage s(u"tc", u"tid", 3, u"Main", u"pa", 9, true);
  ExpectHeader(s);
  EXPECT_EQ(s.TargetCurrentID, u"tc");
  EXPECT_EQ(s.TargetID, u"tid");
  EXPECT_EQ(s.ActionListInstance, 3);
  EXPECT_EQ(s.ActionListName, u"Main");
  EXPECT_EQ(s.ParentActionID, u"pa");
  EXPECT_EQ(s.ParentActionInstance, 9);
  EXPECT_TRUE(s.IsAsync);
  // The ID is the text followed directly by the decimal instance, with no separator: "tc" and 3
  // give "tc3".
  EXPECT_EQ(s.ActionListInstanceID(), u"tc3");
  EXPECT_EQ(s.ParentActionInstanceID(), u"pa9");

  TCoreActionListEndMessage e(u"tc", u"tid", 4, u"Main", false, true);
  ExpectHeader(e);
  EXPECT_EQ(e.TargetCurrentID, u"tc");
  EXPECT_EQ(e.TargetID, u"tid");
  EXPECT_EQ(e.ActionListInstance, 4);
  EXPECT_EQ(e.ActionListName, u"Main");
  // IsAsync and ActionListResult are the reverse of each other here, which tells the two adjacent
  // flags apart.
  EXPECT_FALSE(e.IsAsync);
  EXPECT_TRUE(e.ActionListResult);
  EXPECT_EQ(e.ActionListInstanceID(), u"tc4");

  // Arguments: TargetCurrentID, TargetID, ParentTargetID, ParentTargetInstance, TargetName,
  // IsAsync, Status, MessageText.
  TCoreTargetStatusMessage m(u"tc", u"tid", u"ptid", 5, u"name", true, Warning, u"text");
  ExpectHeader(m);
  EXPECT_EQ(m.TargetCurrentID, u"tc");
  EXPECT_EQ(m.TargetID, u"tid");
  EXPECT_EQ(m.MessageText, u"text");
  EXPECT_EQ(m.Status, Warning);
  EXPECT_EQ(m.TargetInstance, 0);  // no argument: zero, never garbage
  EXPECT_EQ(m.TargetName, u"name");
  EXPECT_EQ(m.ParentTargetID, u"ptid");
  EXPECT_EQ(m.ParentTargetInstance, 5);
  EXPECT_TRUE(m.IsAsync);
  // The list ID of this record is formed from TargetInstance, so an unset instance still adds its
  // digit: "tc" and 0 give "tc0".
  EXPECT_EQ(m.ActionListInstanceID(), u"tc0");
}

TEST(RunEventRecords, ActionStartAndEnd) {
  TCoreActionStartMessage s(u"X", 3, 11, u"TCls", u"name", u"desc", u"log", u"orig", bsRunning, true, u"pa", 4,
                            u"tc", u"tid", 6, true, false);
  ExpectHeader(s);
  EXPECT_EQ(s.ActionID, u"X");
  EXPECT_EQ(s.ActionInstance, 3);
  EXPECT_EQ(s.ActionImageIndex, 11);
  EXPECT_EQ(s.ActionClassName, u"TCls");
  EXPECT_EQ(s.ActionName, u"name");
  EXPECT_EQ(s.ActionDescription, u"desc");
  EXPECT_EQ(s.ActionLogTitle, u"log");
  EXPECT_EQ(s.OriginalActionID, u"orig");
  EXPECT_EQ(s.ActionStatus, bsRunning);
  EXPECT_TRUE(s.ActionHidden);
  EXPECT_EQ(s.ParentActionID, u"pa");
  EXPECT_EQ(s.ParentActionInstance, 4);
  EXPECT_EQ(s.TargetCurrentID, u"tc");
  EXPECT_EQ(s.TargetID, u"tid");
  EXPECT_EQ(s.TargetInstance, 6);
  EXPECT_TRUE(s.IsAsync);
  EXPECT_FALSE(s.IgnoreErrors);
  EXPECT_EQ(s.ActionInstanceID(), u"X3");
  // The start record numbers its list with TargetInstance, 6 here, while the end record below uses
  // ActionListInstance, 8, and gives "tc8". Parent instance 4 and own instance 3 differ from both,
  // so using the wrong number shows in the text.
  EXPECT_EQ(s.ActionListInstanceID(), u"tc6");
  EXPECT_EQ(s.ParentActionInstanceID(), u"pa4");

  // Arguments: ActionID, ActionInstance, ActionLogTitle, OriginalActionID, ActionStatus,
  // ActionResult, MessageSubType, ParentActionID, ParentActionInstance, TargetCurrentID,
  // TargetID, ActionListInstance, ActionHidden.
  TCoreActionEndMessage e(u"X", 3, u"log", u"orig", bsError, true, msExceptionHandled, u"pa", 4, u"tc", u"tid", 8,
                          true);
  ExpectHeader(e);
  EXPECT_EQ(e.ActionID, u"X");
  EXPECT_EQ(e.ActionInstance, 3);
  // A true result beside the status bsError is deliberate input: the record keeps both as given
  // and derives neither from the other.
  EXPECT_TRUE(e.ActionResult);
  EXPECT_EQ(e.ActionStatus, bsError);
  EXPECT_TRUE(e.ActionHidden);
  EXPECT_EQ(e.OriginalActionID, u"orig");
  EXPECT_EQ(e.TargetCurrentID, u"tc");
  EXPECT_EQ(e.TargetID, u"tid");
  EXPECT_EQ(e.ActionListInstance, 8);
  EXPECT_EQ(e.ActionLogTitle, u"log");
  EXPECT_EQ(e.ParentActionID, u"pa");
  EXPECT_EQ(e.ParentActionInstance, 4);
  EXPECT_EQ(e.MessageSubType, msExceptionHandled);
  EXPECT_EQ(e.ActionInstanceID(), u"X3");
  EXPECT_EQ(e.ActionListInstanceID(), u"tc8");
  EXPECT_EQ(e.ParentActionInstanceID(), u"pa4");

  // Arguments: ActionID, ActionInstance, OriginalActionID, ActionStatus, ActionResult,
  // ParentActionID, ParentActionInstance, TargetCurrentID, ActionListInstance.
  TCoreActionEndGroupMessage g(u"X", 3, u"orig", bsCompleted, true, u"pa", 4, u"tc", 8);
  // The group record takes no TargetID, log title or hidden flag, so its arguments don't line up
  // with those of the end record above.
  ExpectHeader(g);
  EXPECT_EQ(g.ActionID, u"X");
  EXPECT_EQ(g.ActionInstance, 3);
  EXPECT_TRUE(g.ActionResult);
  EXPECT_EQ(g.ActionStatus, bsCompleted);
  EXPECT_EQ(g.OriginalActionID, u"orig");
  EXPECT_EQ(g.TargetCurrentID, u"tc");
  EXPECT_EQ(g.ActionListInstance, 8);
  EXPECT_EQ(g.ParentActionID, u"pa");
  EXPECT_EQ(g.ParentActionInstance, 4);
  EXPECT_EQ(g.MessageSubType, msNone);  // no argument: zero, never garbage
  EXPECT_EQ(g.ActionInstanceID(), u"X3");
  EXPECT_EQ(g.ActionListInstanceID(), u"tc8");
  EXPECT_EQ(g.ParentActionInstanceID(), u"pa4");
}

TEST(RunEventRecords, BreakPointProgressAndPauseRecords) {
  TCoreActionBreakPointMessage b(u"orig", u"tid");
  ExpectHeader(b);
  EXPECT_EQ(b.OriginalActionID, u"orig");
  EXPECT_EQ(b.TargetID, u"tid");
  TCoreActionEndBreakPointMessage eb(u"orig2", u"tid2");
  ExpectHeader(eb);
  EXPECT_EQ(eb.OriginalActionID, u"orig2");
  EXPECT_EQ(eb.TargetID, u"tid2");

  TCoreActionProgressMessage p(u"X", u"orig", u"tid", u"half", 50, Success);
  ExpectHeader(p);
  EXPECT_EQ(p.ActionID, u"X");
  EXPECT_EQ(p.OriginalActionID, u"orig");
  EXPECT_EQ(p.TargetID, u"tid");
  EXPECT_EQ(p.MessageText, u"half");
  EXPECT_EQ(p.Progress, 50);
  EXPECT_EQ(p.Status, Success);

  // Lies above 2147483647, the signed 32-bit maximum, and below 4294967295, so it fits an unsigned
  // 32-bit count. About 46 days of milliseconds must come back unchanged.
  TCoreActionPausingMessage pause(4000000000u);
  ExpectHeader(pause);
  EXPECT_EQ(pause.Milliseconds, 4000000000u);
}

// Covers the records tied to one action's log. They reuse action "X" instance 3 and list "tc"
// instance 8, so the joined IDs are "X3" and "tc8" throughout.
TEST(RunEventRecords, ActionLogRecords) {
  TCoreActionStatusMessage s(u"X", 3, u"TCls", u"tc", u"tid", 8, Error, u"bad", true, false);
  ExpectHeader(s);
  EXPECT_EQ(s.ActionID, u"X");
  EXPECT_EQ(s.ActionInstance, 3);
  EXPECT_EQ(s.ActionClassName, u"TCls");
  EXPECT_EQ(s.TargetCurrentID, u"tc");
  EXPECT_EQ(s.TargetID, u"tid");
  EXPECT_EQ(s.ActionListInstance, 8);
  EXPECT_EQ(s.Status, Error);
  EXPECT_EQ(s.MessageText, u"bad");
  EXPECT_TRUE(s.ActionHidden);
  EXPECT_FALSE(s.ActionIgnoreErrors);
  EXPECT_EQ(s.ActionInstanceID(), u"X3");
  EXPECT_EQ(s.ActionListInstanceID(), u"tc8");

  TCoreActionSetLogTitleMessage t(u"X", 3, u"tc", 8, u"title");
  ExpectHeader(t);
  EXPECT_EQ(t.ActionID, u"X");
  EXPECT_EQ(t.ActionInstance, 3);
  EXPECT_EQ(t.TargetCurrentID, u"tc");
  EXPECT_EQ(t.ActionListInstance, 8);
  EXPECT_EQ(t.LogTitle, u"title");
  EXPECT_EQ(t.ActionInstanceID(), u"X3");
  EXPECT_EQ(t.ActionListInstanceID(), u"tc8");

  // Arguments: ActionID, ActionInstance, TargetCurrentID, ActionListInstance,
  // MessageGroupType, MessageGroupName, Status, ActionHidden.
  TCoreActionStartMessageGroupMessage gs(u"X", 3, u"tc", 8, gtConsole, u"grp", Debug, true);
  ExpectHeader(gs);
  EXPECT_EQ(gs.ActionID, u"X");
  EXPECT_EQ(gs.ActionInstance, 3);
  EXPECT_TRUE(gs.ActionHidden);
  EXPECT_EQ(gs.TargetCurrentID, u"tc");
  EXPECT_EQ(gs.ActionListInstance, 8);
  EXPECT_EQ(gs.MessageGroupType, gtConsole);
  EXPECT_EQ(gs.MessageGroupName, u"grp");
  EXPECT_EQ(gs.Status, Debug);
  EXPECT_EQ(gs.ActionInstanceID(), u"X3");
  EXPECT_EQ(gs.ActionListInstanceID(), u"tc8");

  // Arguments: ActionID, GroupName, ActionInstance, TargetCurrentID, ActionListInstance,
  // Status, ActionHidden.
  TCoreActionEndMessageGroupMessage ge(u"X", u"grp", 3, u"tc", 8, Warning, true);
  // The end record takes the group name as its second argument and calls it GroupName; the start
  // record takes it sixth and calls it MessageGroupName.
  ExpectHeader(ge);
  EXPECT_EQ(ge.ActionID, u"X");
  EXPECT_EQ(ge.ActionInstance, 3);
  EXPECT_TRUE(ge.ActionHidden);
  EXPECT_EQ(ge.TargetCurrentID, u"tc");
  EXPECT_EQ(ge.ActionListInstance, 8);
  EXPECT_EQ(ge.Status, Warning);
  EXPECT_EQ(ge.GroupName, u"grp");
  EXPECT_EQ(ge.ActionInstanceID(), u"X3");
  EXPECT_EQ(ge.ActionListInstanceID(), u"tc8");

  TCoreActionChildrenDoneMessage c(u"X", 3, true, bsErrorIgnored, u"orig", u"tc", u"tid", 8, u"txt", u"pa", 4,
                                   msEndSwitchList, Error, true);
  // Two separate states are carried: ActionStatus, which is bsErrorIgnored here, and Status, which
  // is Error. HasChildErrors is passed in as well, not worked out from either.
  ExpectHeader(c);
  EXPECT_EQ(c.ActionID, u"X");
  EXPECT_EQ(c.ActionInstance, 3);
  EXPECT_TRUE(c.ActionResult);
  EXPECT_EQ(c.ActionStatus, bsErrorIgnored);
  EXPECT_EQ(c.OriginalActionID, u"orig");
  EXPECT_EQ(c.TargetCurrentID, u"tc");
  EXPECT_EQ(c.TargetID, u"tid");
  EXPECT_EQ(c.ActionListInstance, 8);
  EXPECT_EQ(c.MessageText, u"txt");
  EXPECT_EQ(c.ParentActionID, u"pa");
  EXPECT_EQ(c.ParentActionInstance, 4);
  EXPECT_EQ(c.MessageSubType, msEndSwitchList);
  EXPECT_EQ(c.Status, Error);
  EXPECT_TRUE(c.HasChildErrors);
  EXPECT_EQ(c.ActionInstanceID(), u"X3");
  EXPECT_EQ(c.ActionListInstanceID(), u"tc8");
  EXPECT_EQ(c.ParentActionInstanceID(), u"pa4");
}

TEST(RunEventRecords, MetricsRecordsWithAndWithoutAction) {
  // Arguments: ActionID, ActionInstance, Category, Name, MetricType, Singleton, StringValue,
  // IntValue, FloatValue.
  TCoreMetricsDataMessage m(u"X", 3, u"cat", u"nm", mtString, true, u"sv", 12, 2.5);
  // MetricType doesn't select which value is kept: with mtString the integer 12 and the float 2.5
  // are stored too.
  ExpectHeader(m);
  EXPECT_EQ(m.ActionID, u"X");
  EXPECT_EQ(m.ActionInstance, 3);
  EXPECT_EQ(m.MetricType, mtString);
  EXPECT_EQ(m.StringValue, u"sv");
  EXPECT_EQ(m.IntValue, 12);
  // Exact comparison works because 2.5, like 0.5 below, has an exact binary form.
  EXPECT_EQ(m.FloatValue, 2.5);
  EXPECT_TRUE(m.Singleton);
  EXPECT_EQ(m.Category, u"cat");
  EXPECT_EQ(m.Name, u"nm");
  EXPECT_EQ(m.ActionInstanceID(), u"X3");

  // The shorter constructor leaves out the action ID and instance; the instance must then read as
  // zero.
  TCoreMetricsDataMessage n(u"cat", u"nm", mtInt, false, u"", 7, 0.5);
  ExpectHeader(n);
  EXPECT_EQ(n.ActionID, u"");
  EXPECT_EQ(n.ActionInstance, 0);
  EXPECT_EQ(n.MetricType, mtInt);
  EXPECT_EQ(n.IntValue, 7);
  EXPECT_EQ(n.FloatValue, 0.5);
  EXPECT_FALSE(n.Singleton);
  EXPECT_EQ(n.Category, u"cat");
  EXPECT_EQ(n.Name, u"nm");
}

// Turns a missing member into false instead of a compile error, which works because the expression
// depends on T. Nothing is constructed or run.
template <typename T>
concept HasDateTime = requires(T r) { r.MessageDateTime; };

TEST(RunEventRecords, VariableChangeCarriesNoTimeAndItsNameFollowsTheFiller) {
  static_assert(!HasDateTime<TCoreVariableChangeMessage>);
  // The counter-check: without it, a misspelt member in the concept would make it false for every
  // type and the assertion above would pass for nothing.
  static_assert(HasDateTime<TCoreActionStartMessage>);
  TCoreVariableChangeMessage v(u"Var", Variant(String(u"val")), vtProject, true, u"proj");
  EXPECT_EQ(v.MsgID, 5190u);
  EXPECT_EQ(v.Name, u"Var");
  EXPECT_EQ(v.Value.AsString(), u"val");
  EXPECT_EQ(v.VariableScope, vtProject);
  EXPECT_TRUE(v.IsReset);
  EXPECT_EQ(v.ProjectID, u"proj");
  // Byte pointers, so that the differences below count bytes.
  const auto* base = reinterpret_cast<const char*>(&v);
  const auto* dummyEnd = reinterpret_cast<const char*>(&v.Dummy) + sizeof v.Dummy;
  const std::size_t gap = static_cast<std::size_t>(reinterpret_cast<const char*>(&v.Name) - dummyEnd);
  // With an alignment of 8, a filler ending at byte 12 puts Name at 16, a gap of 4. An eight-byte
  // time between them would make the gap at least 8 and fail. If Name came before the filler, the
  // negative distance would turn into a huge unsigned number and fail too.
  EXPECT_LT(gap, alignof(String));  // only alignment padding between them
  EXPECT_EQ(reinterpret_cast<const char*>(&v.Dummy) - base, 4);
}

TEST(RunEventRecords, TimeIsTheTimeOfConstruction) {
  TCoreActionPausingMessage first(1);
  // The comparison below is strict, so the clock has to move on between the two constructions;
  // without the pause both could carry the same time.
  Sleep(3);
  TCoreActionPausingMessage second(1);
  EXPECT_LT(first.MessageDateTime, second.MessageDateTime);
  // Sending a const record copies it, so a copy that took a new time would report when it was
  // queued instead of when the event was recorded.
  TCoreActionPausingMessage copy = first;  // a copy keeps it
  EXPECT_EQ(copy.MessageDateTime, first.MessageDateTime);
}

}  // namespace
}  // namespace taskelo
