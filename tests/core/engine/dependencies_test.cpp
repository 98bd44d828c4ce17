// The dependency resolver and chain, the return-code names and the project runner message
// service.
#include <gtest/gtest.h>

#include "core/engine/project_runner_messages.h"
#include "core/engine/return_codes.h"
#include "core/engine/target_dependency_chain.h"
#include "core/engine/target_dependency_resolver.h"
#include "core/project/target.h"

namespace taskelo {
namespace {

// Lists named by one letter; the target ID of list X is "ID-X".
class Lists {
 public:
  Lists() : FLists(std::make_shared<TTargetCollection>()) {}
  // The ID follows from the name, which lets Depends and Flat work with single letters.
  ITargetPtr Add(const String& name) {
    auto t = std::make_shared<TTarget>();
    t->SetListName(name);
    t->SetTargetID(u"ID-" + name);
    FLists->Add(t);
    return t;
  }
  // "A:BC" makes A depend on B then C; a lower-case letter is a disabled dependency.
  void Depends(const String& name, const String& on, const String& idCase = String()) {
    auto list = FLists->GetListByName(name);
    for (char16_t c : on) {
      bool enabled = c >= u'A' && c <= u'Z';
      // For 'b' this is 'b' - 'a' + 'A' = 'B': the case only carries the enabled flag, and the ID
      // still refers to list B.
      String target(1, enabled ? c : static_cast<char16_t>(c - u'a' + u'A'));
      // idCase replaces the prefix "ID-", so a test can refer to the same list with an ID in other
      // letters.
      list->GetDependencies()->Add((idCase.empty() ? u"ID-" : idCase) + target, nullptr, false, enabled);
    }
  }
  ITargetCollectionPtr Collection() const { return FLists; }
  // Resolves the tree of one list and writes it as text: substr(3) drops the three-character
  // prefix, and a disabled entry gets a "-" behind its letter. "EB-" therefore means E, then a
  // disabled B.
  String Flat(const String& name) {
    auto tree = TTargetDependencyResolver::ResolveDependenciesFor(FLists->GetListByName(name), FLists);
    String out;
    for (const auto& d : TTargetDependencyResolver::Flatten(*tree, true, true)) {
      out += d->GetTargetID().substr(3);
      if (!d->GetEnabled()) out += u"-";
    }
    return out;
  }

 private:
  std::shared_ptr<TTargetCollection> FLists;
};

struct TFlatCase {
  // Becomes part of the gtest name, so use only letters, digits and underscores.
  const char* Name;
  std::vector<std::pair<const char16_t*, const char16_t*>> Deps;
  const char16_t* Expected;
};

class ResolverFlattening : public ::testing::TestWithParam<TFlatCase> {};

// A dependency comes before the list that needs it, and A itself is not in the output. In
// shared_child, A needs B and C, and C needs B: the first B brings E along, the second B is
// another entry, and E is not repeated because it is the same object in B's own list. The result
// is "EBBC".
TEST_P(ResolverFlattening, ListsDependenciesInPostOrder) {
  Lists lists;
  for (const char16_t* n : {u"A", u"B", u"C", u"D", u"E"}) lists.Add(n);
  for (const auto& [name, on] : GetParam().Deps) lists.Depends(name, on);
  EXPECT_EQ(ToUTF8(lists.Flat(u"A")), ToUTF8(GetParam().Expected));
}

INSTANTIATE_TEST_SUITE_P(
    Tables, ResolverFlattening,
    ::testing::Values(TFlatCase{"none", {}, u""},
                      // The two D entries are different dependency objects: both stay; the chain
                      // skips the second run.
                      TFlatCase{"diamond", {{u"A", u"BC"}, {u"B", u"D"}, {u"C", u"D"}}, u"DBDC"},
                      TFlatCase{"shared_child", {{u"A", u"BC"}, {u"C", u"B"}, {u"B", u"E"}}, u"EBBC"},
                      // A disabled dependency stays in the list (the runner skips it) and its own
                      // dependencies are resolved.
                      TFlatCase{"disabled", {{u"A", u"b"}, {u"B", u"E"}}, u"EB-"}),
    [](const auto& info) { return std::string(info.param.Name); });

// The resolver throws on a cycle, while TargetHasCircularDependencies answers the same question
// with a bool.
TEST(Resolver, ACycleIgnoringCaseIsRefused) {
  Lists lists;
  for (const char16_t* n : {u"A", u"B"}) lists.Add(n);
  lists.Depends(u"A", u"B");
  lists.Depends(u"B", u"A", u"id-");  // the same target ID in other letters
  EXPECT_THROW(TTargetDependencyResolver::ResolveDependenciesFor(lists.Collection()->GetListByName(u"A"),
                                                                  lists.Collection()),
               EDependencyCircularReference);
  EXPECT_TRUE(TTargetDependencyResolver::TargetHasCircularDependencies(lists.Collection()->GetListByName(u"A"),
                                                                       lists.Collection()));
}

TEST(Resolver, ASelfDependencyIsACycle) {
  Lists lists;
  lists.Add(u"A");
  lists.Depends(u"A", u"A");
  EXPECT_TRUE(TTargetDependencyResolver::TargetHasCircularDependencies(lists.Collection()->GetListByName(u"A"),
                                                                       lists.Collection()));
}

// The gap is three levels below A, which shows that the whole tree is resolved. The message names
// the absent ID, not the list that was asked for.
TEST(Resolver, AMissingListDeepDownIsNamed) {
  Lists lists;
  for (const char16_t* n : {u"A", u"B", u"C"}) lists.Add(n);
  lists.Depends(u"A", u"B");
  lists.Depends(u"B", u"C");
  lists.Collection()->GetListByName(u"C")->GetDependencies()->Add(u"ID-Z", nullptr, false, true);
  try {
    TTargetDependencyResolver::ResolveDependenciesFor(lists.Collection()->GetListByName(u"A"), lists.Collection());
    FAIL() << "no exception";
  } catch (const EDependencyNotFound& e) {
    EXPECT_EQ(ToUTF8(e.Message()), "Action List [ID-Z] not found in Action List Collection provided");
  }
}

// The second argument is the list whose tree is searched and the first is the one looked for. A
// needs B and B needs C, so (C, A) is true and (A, C) is false.
TEST(Resolver, DependentOfFollowsTheTreeAndCountsItself) {
  Lists lists;
  for (const char16_t* n : {u"A", u"B", u"C"}) lists.Add(n);
  lists.Depends(u"A", u"B");
  lists.Depends(u"B", u"C");
  auto c = lists.Collection();
  EXPECT_TRUE(TTargetDependencyResolver::TargetIsDependentOf(c->GetListByName(u"C"), c->GetListByName(u"A"), c));
  EXPECT_TRUE(TTargetDependencyResolver::TargetIsDependentOf(c->GetListByName(u"A"), c->GetListByName(u"A"), c));
  EXPECT_FALSE(TTargetDependencyResolver::TargetIsDependentOf(c->GetListByName(u"A"), c->GetListByName(u"C"), c));
}

// Reset puts the current marks aside and Restore brings them back, dropping what was marked in
// between: x returns and y is gone.
TEST(DependencyChain, ResetStartsAFreshChainAndRestoreBringsItBack) {
  TTargetDependencyChain chain;
  EXPECT_FALSE(chain.HasRun(u"x"));
  chain.MarkAsRun(u"x");
  EXPECT_TRUE(chain.HasRun(u"x"));
  EXPECT_FALSE(chain.HasRun(u"X"));  // IDs compared exactly
  chain.Reset();
  EXPECT_FALSE(chain.HasRun(u"x"));
  chain.MarkAsRun(u"y");
  chain.Restore();
  EXPECT_TRUE(chain.HasRun(u"x"));
  EXPECT_FALSE(chain.HasRun(u"y"));
  chain.Restore();  // nothing to restore: unchanged
  EXPECT_TRUE(chain.HasRun(u"x"));
}

// The known codes have gaps. 18 lies between valid codes and is still unknown, so a range check
// could not replace the lookup.
TEST(ReturnCodes, NamesAndUnknownValues) {
  const std::pair<int, const char*> cases[] = {{0, "OK"},          {1, "BUILDFAILED"},
                                               {9, "PROJECTLOADERROR"}, {23, "EMPTYMAINACTIONLIST"},
                                               {25, "NOMSXML"},     {9999, "TERMINATED"},
                                               {26, "Unknown Error Code"}, {100, "Unknown Error Code"},
                                               {-1, "Unknown Error Code"}, {18, "Unknown Error Code"}};
  for (const auto& [code, name] : cases) EXPECT_EQ(ToUTF8(ReturnCodeToText(code)), name) << code;
}

// --- the message service ---

class Recorder : public IProjectRunnerMessageSubscriber {
 public:
  void HandleProjectMessage(const void* message) override {
    // Relies on each message starting with its 32-bit ID, which lets one handler read any message
    // type through the untyped pointer.
    Ids.push_back(*static_cast<const std::uint32_t*>(message));
    // Runs after the ID is stored, so a handler that unsubscribes still counts the message it is
    // handling.
    if (OnMessage) OnMessage();
  }
  std::vector<std::uint32_t> Ids;
  std::function<void()> OnMessage;
};

// The IDs are 1280+1 and 1280+2, and a filter lets an ID through if it contains all of its bits; 0
// lets everything through. Filter 1283 (1280+3) covers both. Filter 1281 shares only 1280 with
// 1282, so a test for any common bit would wrongly deliver it.
TEST(ProjectMessageService, FiltersByTheBitsOfTheId) {
  TProjectMessageService service;
  auto all = std::make_shared<Recorder>(), started = std::make_shared<Recorder>(), both = std::make_shared<Recorder>();
  EXPECT_TRUE(service.SubScribe(all, 0));
  EXPECT_TRUE(service.SubScribe(started, 1281));
  EXPECT_TRUE(service.SubScribe(both, 1283));
  EXPECT_FALSE(service.SubScribe(started, 0));  // the first filter stays
  TProjectStartedMessage s(nullptr, TProjectStartMode::smRun, false);
  TProjectCompletedMessage c(nullptr, true, false);
  service.SendProjectMessage(&s);
  service.SendProjectMessage(&c);
  EXPECT_EQ(all->Ids, (std::vector<std::uint32_t>{1281, 1282}));
  EXPECT_EQ(started->Ids, (std::vector<std::uint32_t>{1281}));
  EXPECT_EQ(both->Ids, (std::vector<std::uint32_t>{1281, 1282}));
}

// IDs must be above 1280. The subscriber's filter of 0 would accept anything, so its empty list
// shows that the check comes before delivery.
TEST(ProjectMessageService, AnIdOf1280OrLessFailsBeforeDelivery) {
  TProjectMessageService service;
  auto r = std::make_shared<Recorder>();
  service.SubScribe(r, 0);
  std::uint32_t bad = 1280;
  EXPECT_THROW(service.SendProjectMessage(&bad), EAssertionFailed);
  EXPECT_TRUE(r->Ids.empty());
}

TEST(ProjectMessageService, ASubscriberMayUnsubscribeFromItsHandler) {
  TProjectMessageService service;
  auto r = std::make_shared<Recorder>();
  // Captures r by reference, so the recorder does not hold a shared pointer to itself.
  r->OnMessage = [&] { service.UnSubScribe(r); };
  service.SubScribe(r, 0);
  TProjectStartedMessage s(nullptr, TProjectStartMode::smRun, false);
  service.SendProjectMessage(&s);  // would deadlock if delivered under the lock
  service.SendProjectMessage(&s);
  // The first message arrives and triggers the removal; the second finds no subscriber.
  EXPECT_EQ(r->Ids.size(), 1u);
}

// Senders and subscribers that fetch the service separately must get the same object, or messages
// would not reach the other side.
TEST(ProjectMessageService, OneServicePerProcess) {
  EXPECT_EQ(ProjectRunnerMessageService(), ProjectRunnerMessageService());
}

}  // namespace
}  // namespace taskelo
