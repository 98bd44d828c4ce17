// Messages of an action: counting, suppression, the OnStatusMessage script, groups and their
// levels, progress.
#include <gtest/gtest.h>

#include "actions_fixture.h"
#include "core/actions/action_script.h"
#include "core/actions/action_status_message.h"
#include "core/foundation/metadata/class_info.h"
#include "core/scripting/dispatch_wrapper.h"

namespace taskelo {
namespace {

using namespace test_support;

// Sends messages, groups and progress through one action and checks what a recording context
// receives. Tests on the fixture share a and ctx, and SetUp starts the action on ctx first,
// because an action without a context sends and counts nothing. The plain TEST cases build their
// own objects. Counts are read from the action and delivered text from Lines() and Events(), since
// a message can be counted and still be suppressed or changed before it arrives.
struct ActionMessageLog : ::testing::Test {
  std::shared_ptr<TTestSucceedAction> a = NewAction<TTestSucceedAction>();
  std::shared_ptr<TTestActionContext> ctx = std::make_shared<TTestActionContext>();
  void SetUp() override { a->StartAction(ctx); }
};

TEST_F(ActionMessageLog, ErrorsAreCountedAndJoined) {
  a->SendMessage(u"a", Error);
  a->SendMessage(u"note", Information);
  a->SendMessage(u"b", Error);
  EXPECT_EQ(a->GetErrorCount(), 2);
  // Only the two errors are joined, with a line break between them and none at the end; the note
  // in the middle is left out.
  EXPECT_EQ(a->GetErrors(), u"a\r\nb");
  a->ResetBuildStatus();
  EXPECT_EQ(a->GetErrorCount(), 0);
  EXPECT_EQ(a->GetErrors(), u"");
}

TEST_F(ActionMessageLog, SuppressedMessagesAreCountedButNotLogged) {
  a->SetSuppressStatusMessages(true);
  a->SendMessage(u"hidden", Error);
  // Counting does not depend on delivery: the error is counted although no line reaches the
  // context.
  EXPECT_EQ(a->GetErrorCount(), 1);
  EXPECT_TRUE(ctx->Lines().empty());
}

TEST(ActionMessages, WithoutAContextNothingIsSentOrCounted) {
  auto a = NewAction<TTestSucceedAction>();
  a->SendMessage(u"lost", Error);
  a->SendProgress(u"x", 5);
  // Must not open a level without a context, or IsInMessageGroup() below would be true.
  a->StartMessageGroup(u"g", gtMessages, Information);
  EXPECT_EQ(a->GetErrorCount(), 0);
  EXPECT_FALSE(a->IsInMessageGroup());
}

TEST_F(ActionMessageLog, ScriptMayChangeTheLevelAndItsOwnMessagesAreNotScriptedAgain) {
  // The hook below does the script's work in C++, and the "!" in the expected line comes from
  // there, not from this text.
  a->GetScriptByName(u"OnStatusMessage")->SetScript(u"StatusMessage.StatusTag = 2;");
  int runs = 0;
  ctx->ExecuteScriptHook = [&](const IZBActionPtr& action, const String& name, Variant&) {
    ++runs;
    auto params = action->GetScriptByName(name)->GetParams();
    // With the scripting layer loaded the parameter holds the message's dispatch wrapper.
    IInterfacePtr value = params->GetParamByName(u"StatusMessage")->GetValue().AsObject();
    if (auto w = std::dynamic_pointer_cast<IDispatchWrapper>(value)) value = w->GetObject();
    auto message = std::dynamic_pointer_cast<TActionStatusMessageScriptImpl>(value);
    EXPECT_TRUE(message);
    EXPECT_TRUE(params->GetParamByName(u"Action")->GetValue().IsObject());
    if (message) {
      message->SetStatusTag(Warning);
      message->SetMessageText(message->GetMessageText() + u"!");
    }
    // Sent while the handler is running. If it started the script again the hook would call itself
    // without end; runs staying at 1 shows that it does not.
    action->SendMessage(u"from script", Information);
    return true;
  };
  a->SendMessage(u"boom", Error);
  EXPECT_EQ(runs, 1);
  // The nested message comes first because the script finishes before the outer message is
  // delivered.
  EXPECT_EQ(ctx->Lines(), (std::vector<String>{u"Information: from script", u"Warning: boom!"}));
  // Counted under the level it was sent with, so lowering it to Warning does not take it back.
  EXPECT_EQ(a->GetErrorCount(), 1);
}

TEST_F(ActionMessageLog, ScriptFailuresBecomeErrors) {
  a->GetScriptByName(u"OnStatusMessage")->SetScript(u"x");
  // A false return counts as a compile failure and reaches the sender as an exception.
  ctx->ExecuteScriptHook = [](const IZBActionPtr&, const String&, Variant&) { return false; };
  try {
    a->SendMessage(u"m", Information);
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), u"OnStatusMessage script failed to compile.");
  }
  // A hook that throws takes the other path: its text "bad" is appended to a fixed prefix.
  ctx->ExecuteScriptHook = [](const IZBActionPtr&, const String&, Variant&) -> bool { throw Exception(u"bad"); };
  try {
    a->SendMessage(u"m", Information);
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), u"Could not execute OnStatusMessage script : bad");
  }
  EXPECT_TRUE(ctx->Lines().empty());
}

TEST_F(ActionMessageLog, GroupsKeepTheHighestLevelAndPassItOutwards) {
  a->StartMessageGroup(u"outer", gtMessages, Information);
  a->StartMessageGroup(u"inner", gtConsole, Information);
  // Raises the inner group to Warning, and the later Information does not lower it. On closing,
  // the inner group hands Warning to the outer one, which got no message of its own.
  a->SendMessage(u"w", Warning);
  a->SendMessage(u"i", Information);
  a->EndMessageGroup();
  a->EndMessageGroup();
  a->EndMessageGroup();  // nothing open: nothing happens
  EXPECT_EQ(ctx->Events(), (std::vector<String>{u"group outer Information", u"group inner Information",
                                                u"end group Warning", u"end group Warning"}));
  EXPECT_FALSE(a->IsInMessageGroup());
}

TEST_F(ActionMessageLog, DebugRanksAboveErrorInsideGroups) {
  a->StartMessageGroup(u"g", gtOther, Success);
  a->SendMessage(u"e", Error);
  // If Error ranked higher, the group would end with Error, as that was sent first.
  a->SendMessage(u"d", Debug);
  a->EndMessageGroup();
  EXPECT_EQ(ctx->Events().back(), u"end group Debug");
}

TEST_F(ActionMessageLog, ProgressIsReportedOnChange) {
  a->SendProgress(u"", 50);
  // The one call of the five that is dropped. The repeated 150 is still reported, so four events
  // are expected.
  a->SendProgress(u"", 50);
  a->SendProgress(u"", 150);
  a->SendProgress(u"", 150);
  a->SendProgress(u"text", 150);
  EXPECT_EQ(ctx->Events(), (std::vector<String>{u"progress 50 ", u"progress 150 ", u"progress 150 ",
                                                u"progress 150 text"}));
}

TEST_F(ActionMessageLog, TheConsoleRunnerReportsNoProgress) {
  SetIsConsoleHost(true);
  a->SendProgress(u"", 10);
  // The setting belongs to no single action, so it is switched back or later tests would lose
  // their progress events.
  SetIsConsoleHost(false);
  EXPECT_TRUE(ctx->Events().empty());
}

TEST_F(ActionMessageLog, ScriptEntryTakesOneOrTwoArguments) {
  a->SendMessageFromScript({Variant(u"one")});
  // The second argument is the level as a number, here 2 for Warning. One argument alone gives
  // Information, and an empty list logs nothing.
  a->SendMessageFromScript({Variant(u"two"), Variant(std::int32_t(2))});
  a->SendMessageFromScript({});
  EXPECT_EQ(ctx->Lines(), (std::vector<String>{u"Information: one", u"Warning: two"}));
}

TEST_F(ActionMessageLog, MetricsAndTitlesGoToTheContext) {
  a->SendMetricInt(u"c", u"m", 3, true);
  a->SendMetricString(u"c", u"s", u"v", false);
  a->SetLogTitle(u"T");
  EXPECT_EQ(ctx->Events(), (std::vector<String>{u"metric c.m=3", u"metric c.s=v", u"log title T"}));
}

TEST(ActionMessages, HiddenFromLogLooksOneLevelUp) {
  auto root = NewAction<TRootAction>();
  auto group = AddChild(root, NewAction<TTestSucceedAction>());
  auto child = AddChild(group, NewAction<TTestSucceedAction>());
  auto grandChild = AddChild(child, NewAction<TTestSucceedAction>());
  // The chain is root, group, child, grandChild. The child is hidden through its parent's flag,
  // but the grandchild is not, because its parent carries no flag itself.
  group->SetHideActionFromLog(true);
  EXPECT_TRUE(group->IsHiddenFromLog());
  EXPECT_TRUE(child->IsHiddenFromLog());
  EXPECT_FALSE(grandChild->IsHiddenFromLog());
}

TEST(ActionMessages, StatusMessageObjectForScripts) {
  // The closing line break adds no third line and is gone when the text is read back.
  TActionStatusMessageScriptImpl m(u"a\r\nb\r\n", Error);
  EXPECT_EQ(m.GetLines().Count(), 2);
  EXPECT_EQ(m.GetMessageText(), u"a\r\nb");
  const TMetaClass& cls = TActionStatusMessageScriptImpl::MetaClass();
  // Setting the text through the metadata replaces the old lines, so the count falls from 2 to 1.
  cls.FindProperty(u"MessageText")->SetAsText(m, u"x");
  EXPECT_EQ(cls.FindProperty(u"StatusTag")->GetAsText(m), u"Error");
  EXPECT_EQ(m.GetLines().Count(), 1);
}

}  // namespace
}  // namespace taskelo
