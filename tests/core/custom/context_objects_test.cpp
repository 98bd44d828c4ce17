// The action-context server's objects: call contexts and their builder, the variables list, the
// mailbox, the file reader and the iterator item list.
#include <gtest/gtest.h>

#include "core/custom/action_context.h"
#include "core/custom/context_objects.h"
#include "core/custom/custom_environment.h"
#include "custom_fixture.h"

namespace taskelo {
namespace {

using namespace custom_test;

// Tests the objects that custom action code works with during a call, mostly both directly and by
// late-bound name. A call context is filled through its ICustomActionContextBuilder and emptied by
// a second BuildContext with nulls. The lists, the mailbox and the file reader stand alone, and
// their cases fix index bounds, line-break handling and what happens when nothing is there to
// answer.
TEST(ActionContext, BuiltForACallAndEmptiedAfterwards) {
  auto store = CoPropertyStoreImpl::Create();
  Supports<IPropertyStoreBuilder>(store)->AddProperty(u"Name", TZBUserActionPropertyType::ptString, Variant(u"x"));
  for (auto context : {CoCustomActionExecuteContext::Create(), CoCustomActionValidateContext::Create(),
                       CoCustomActionDesignTimeContext::Create(), CoCustomActionMailboxContext::Create()}) {
    auto builder = Supports<ICustomActionContextBuilder>(context);
    ASSERT_TRUE(builder);
    builder->BuildContext(nullptr, store, nullptr, nullptr, nullptr);
    EXPECT_EQ(context->GetPropertyStore(), store);
    // BuildContext replaces what the earlier call set, so passing nulls makes the context let go
    // of the store.
    builder->BuildContext(nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(context->GetPropertyStore(), nullptr);
    // Without an action every action member fails instead of reaching a freed action.
    EXPECT_THROW(DispatchInvoke(context, u"SendMessage", DISPATCH_METHOD, {Variant(u"x")}), Exception);
    // AddError outside a validation is ignored rather than failing the call.
    EXPECT_NO_THROW(DispatchInvoke(context, u"AddError", DISPATCH_METHOD, {Variant(u"h"), Variant(u"m")}));
  }
  EXPECT_EQ(CoCustomActionValidateContext::Create()->GetKind(), TCustomActionContextKind::ckValidate);
}

TEST(ContextObjects, VariablesListAndIteratorItems) {
  auto list = std::make_shared<TVariablesList>();
  list->AddName(u"Alpha");
  list->AddName(u"Beta");
  EXPECT_EQ(DispatchInvoke(list, u"Count", DISPATCH_PROPERTYGET).AsInteger(), 2);
  // Positions start at 0, so item 1 is the second name, Beta.
  EXPECT_EQ(DispatchInvoke(list, u"Item", DISPATCH_METHOD, {Variant(std::int32_t{1})}).AsString(), u"Beta");
  // Names are found in any letter case and a missing one gives -1, but reading an index equal to
  // the count raises.
  EXPECT_EQ(list->IndexOf(u"ALPHA"), 0);
  EXPECT_EQ(list->IndexOf(u"Gamma"), -1);
  EXPECT_THROW(list->GetItem(2), EListError);

  auto items = std::make_shared<TIteratorItems>();
  IStringsObjectPtr strings = items;
  // Both CRLF and a bare LF end a line on input. GetText writes CRLF after every line, the last
  // included, so the text read back differs from the text set.
  strings->SetText(u"a\r\nb\nc");
  EXPECT_EQ(strings->GetCount(), 3);
  EXPECT_EQ(DispatchInvoke(items, u"Item", DISPATCH_METHOD, {Variant(std::int32_t{2})}).AsString(), u"c");
  EXPECT_EQ(strings->IndexOf(u"B"), 1);
  EXPECT_EQ(strings->GetText(), u"a\r\nb\r\nc\r\n");
}

TEST(ContextObjects, MailboxHandsMessagesToItsReceiver) {
  auto mailbox = std::make_shared<TCustomActionMailbox>();
  EXPECT_NO_THROW(mailbox->SendMessage(u"lost", u""));  // nobody listens yet
  std::vector<String> got;
  // The lambda holds got by reference, so no message may be sent after got has gone out of scope.
  mailbox->SetReceiver([&](const ICustomActionMessagePtr& m) {
    got.push_back(m->Get_Name() + u":" + m->Get_Params());
  });
  // SendMessage builds a message from a name and its parameters, while Send takes a finished
  // message object; both end at the same receiver. The string passed to Send raises and delivers
  // nothing, so got holds two entries.
  DispatchInvoke(mailbox, u"SendMessage", DISPATCH_METHOD, {Variant(u"Ping"), Variant(u"1")});
  auto message = std::make_shared<TZBCustomActionMessageImpl>(u"Pong");
  DispatchInvoke(mailbox, u"Send", DISPATCH_METHOD, {Variant(std::static_pointer_cast<IInterface>(message))});
  EXPECT_THROW(DispatchInvoke(mailbox, u"Send", DISPATCH_METHOD, {Variant(u"not a message")}), Exception);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], u"Ping:1");
  EXPECT_EQ(got[1], u"Pong:");
}

TEST(ContextObjects, FileReaderReadsLineByLine) {
  auto dir = ScratchDir("reader");
  // The three leading bytes are a UTF-8 byte order mark, which must not show up in the first line.
  // The mixed line ends still give three lines.
  String file = WriteText(dir / "t.txt", "\xEF\xBB\xBFone\r\ntwo\nthree");
  auto reader = std::make_shared<TFileReaderImpl>();
  DispatchInvoke(reader, u"Open", DISPATCH_METHOD, {Variant(file)});
  EXPECT_EQ(reader->GetLineCount(), 3);
  EXPECT_EQ(reader->ReadLine(), u"one");
  EXPECT_FALSE(DispatchInvoke(reader, u"Eof", DISPATCH_PROPERTYGET).AsBoolean());
  // ReadAll continues from the current line, so "one" is not repeated, and it joins the rest with
  // CRLF without a final break.
  EXPECT_EQ(reader->ReadAll(), u"two\r\nthree");
  EXPECT_TRUE(reader->Eof());
  // Reading past the end gives an empty string, just like a blank line, so a loop has to ask Eof.
  EXPECT_EQ(reader->ReadLine(), u"");
  EXPECT_THROW(reader->Open(FromUTF8((dir / "missing.txt").string())), Exception);
  reader->Close();
  EXPECT_EQ(reader->GetLineCount(), 0);
}

}  // namespace
}  // namespace taskelo
