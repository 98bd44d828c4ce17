/*
 * Surrounds a runner with test doubles and records what it does to them. A tree text passes
 * through TTreeParser into a TTestTarget; during the run, posted messages gather in a
 * TCapturingChannel and script texts in TTestScriptEngines, and the reading methods turn both into
 * strings a test can compare. An engine looks scripts up by name on its action, so SetAction has
 * to come before Evaluate or ExecuteScript. The captured messages, the script record with its
 * bindings, and the errors kept by the block actions each sit behind their owner's mutex.
 */
#include "support/engine/engine_test_support.h"

#include "core/actions/action_script.h"
#include "core/actions/root_action.h"
#include "core/foundation/metadata/class_info.h"
#include "core/base/exceptions.h"
#include "core/variables/variables_namespace.h"

namespace taskelo::test_support {

// --- capturing channel ---

TChannelHelper TCapturingChannel::GetQueue() {
  // The callback captures a bare this, so the channel must outlive the helpers taken from it. With
  // CountOnly set, a post touches neither the lock nor the list, and Messages and Trace do not see
  // it.
  return TChannelHelper([this](const IMessagePtr& m) {
    if (CountOnly) {
      Count.fetch_add(1, std::memory_order_relaxed);
      return;
    }
    std::lock_guard<std::mutex> g(FLock);
    FMessages.push_back(m);
  });
}

// Returns a snapshot, so callers such as Trace and Of walk the list without holding the lock while
// other threads go on posting.
std::vector<IMessagePtr> TCapturingChannel::Messages() const {
  std::lock_guard<std::mutex> g(FLock);
  return FMessages;
}

// Drops the kept messages but leaves Count as it is.
void TCapturingChannel::Clear() {
  std::lock_guard<std::mutex> g(FLock);
  FMessages.clear();
}

namespace {
// The table is indexed by the enum's numeric value, so its order must follow TZBActionStatus: 5
// gives "bsCompleted". Values from 10 up, and negative ones, which wrap to a huge size_t, give
// "?".
String StatusName(TZBActionStatus s) {
  static const char16_t* names[] = {u"bsReady",     u"bsBreak",        u"bsRemoved2", u"bsRunning",
                                    u"bsSkipped",   u"bsCompleted",    u"bsError",    u"bsErrorIgnored",
                                    u"bsRemoved8", u"bsCompletedSkipped"};
  auto i = static_cast<std::size_t>(s);
  return i < 10 ? String(names[i]) : String(u"?");
}
String TagName(TStatusTag t) {
  switch (t) {
    case Information: return u"Information";
    case Success: return u"Success";
    case Warning: return u"Warning";
    case Error: return u"Error";
    default: return u"Debug";
  }
}
}  // namespace

// The ID picked by the switch is what makes each static_cast valid, so a new case must cast to the
// type whose ID it names. A kind without a case still leaves its number in the trace, which keeps
// unexpected messages visible.
std::vector<String> TCapturingChannel::Trace() const {
  std::vector<String> out;
  for (const auto& m : Messages()) {
    void* p = m->MessagePtr();
    switch (MessageIDOf(p)) {
      case TCoreActionListStartMessage::ID: out.push_back(u"liststart"); break;
      case TCoreActionListEndMessage::ID:
        out.push_back(u"listend " + String(static_cast<TCoreActionListEndMessage*>(p)->ActionListResult ? u"1" : u"0"));
        break;
      case TCoreTargetStatusMessage::ID:
        out.push_back(u"target: " + static_cast<TCoreTargetStatusMessage*>(p)->MessageText);
        break;
      case TCoreActionStartMessage::ID: out.push_back(u"start " + static_cast<TCoreActionStartMessage*>(p)->ActionID); break;
      case TCoreActionEndMessage::ID: {
        auto* e = static_cast<TCoreActionEndMessage*>(p);
        out.push_back(u"end " + e->ActionID + (e->ActionResult ? u" 1 " : u" 0 ") + StatusName(e->ActionStatus));
        break;
      }
      case TCoreActionChildrenDoneMessage::ID:
        out.push_back(u"done " + static_cast<TCoreActionChildrenDoneMessage*>(p)->ActionID);
        break;
      case TCoreActionStatusMessage::ID: {
        auto* s = static_cast<TCoreActionStatusMessage*>(p);
        out.push_back(u"status " + s->ActionID + u" " + TagName(s->Status) + u": " + s->MessageText);
        break;
      }
      // Breakpoint lines show the original ID. In a tree from BuildTarget it equals the object ID,
      // because the parser sets both to the item's name.
      case TCoreActionBreakPointMessage::ID:
        out.push_back(u"break " + static_cast<TCoreActionBreakPointMessage*>(p)->OriginalActionID);
        break;
      case TCoreActionEndBreakPointMessage::ID:
        out.push_back(u"endbreak " + static_cast<TCoreActionEndBreakPointMessage*>(p)->OriginalActionID);
        break;
      case TCoreBuildPauseMessage::ID: out.push_back(u"pause"); break;
      case TCoreBuildContinueMessage::ID: out.push_back(u"continue"); break;
      default: out.push_back(IntToStr(static_cast<int>(MessageIDOf(p))));
    }
  }
  return out;
}

String TCapturingChannel::Started() const {
  String out;
  for (const auto& s : Of<TCoreActionStartMessage>()) out += (out.empty() ? u"" : u" ") + s.ActionID;
  return out;
}

std::vector<String> TCapturingChannel::Lines(TStatusTag tag) const {
  std::vector<String> out;
  for (const auto& s : Of<TCoreActionStatusMessage>())
    if (s.Status == tag) out.push_back(s.ActionID + u": " + s.MessageText);
  return out;
}

// --- target and application instance ---

TASKELO_DEFINE_META(TTestTarget, TSerializableObject) { (void)meta; }

// Root and Variables share one namespace, which is why Counter can ask Root for a variable created
// here. The four counters exist with the value 0 before a run touches them.
TTestTarget::TTestTarget() {
  SetObjectID(u"{00000000-0000-0000-0000-0000000000B1}");
  auto ns = std::make_shared<TVariableNamespace>();
  ns->SetName(u"Main");
  ns->SetNameSpaceScope(vtLocal);
  for (const char16_t* name : {u"ERRORCOUNT", u"QXRUNERRORS", u"IGNOREDERRORS", u"QXIGNOREDRUNERRORS"}) {
    auto v = ns->AddVariable(name, String(), btInteger, String(), u"0", false, false, false, String(), String());
    v->SetAsString(u"0");
  }
  Variables = ns;
  auto root = std::make_shared<TRootAction>();
  root->SetVariableNameSpace(ns);
  Root = root;
}

String TTestTarget::Counter(const String& name) const { return Root->GetVariableAsString(name); }

namespace {
// Depth first, an action before its children, so when a name occurs twice the first one in text
// order is found. The starting action is tested too.
IZBActionPtr FindIn(const IZBActionPtr& a, const String& name) {
  if (a->GetObjectID() == name) return a;
  for (int i = 0; i < a->GetChildActionCount(); ++i)
    if (auto f = FindIn(a->GetChildAction(i), name)) return f;
  return nullptr;
}
}  // namespace

IZBActionPtr TTestTarget::Find(const String& name) const { return FindIn(Root, name); }

TTestApplicationInstance::TTestApplicationInstance()
    : Channel(std::make_shared<TCapturingChannel>()), VariableChannel(std::make_shared<TCapturingChannel>()) {}

// --- script engines ---

class TTestScriptEngine : public virtual IZBRunnerScriptEngine {
 public:
  // Keeps a reference to its owner, so the TTestScriptEngines object must outlive the engines it
  // hands out.
  explicit TTestScriptEngine(TTestScriptEngines& owner) : FOwner(owner) {}
  // The old binding is erased before the new one is stored, so a reused engine is no longer found
  // under its former action. A null action only unbinds. The map takes its pointer from FSelf,
  // which AllocateEngine must have set by then.
  void SetAction(const IZBActionPtr& action) override {
    std::lock_guard<std::mutex> g(FOwner.FLock);
    if (FAction) FOwner.FBound.erase(FAction.get());
    FAction = action;
    if (action) FOwner.FBound[action.get()] = FSelf.lock();
  }
  void SetDisableDebugger(bool) override {}
  // The text is recorded before it can raise, so Ran also lists scripts that failed. Anything but
  // "raise" and "false" counts as true, even an empty or missing script.
  bool Evaluate(const String& scriptName) override {
    String text = Text(scriptName);
    FOwner.Record(text);
    if (text == u"raise") throw Exception(u"Script raised");
    return text != u"false";
  }
  // Judges the expression it is given, without looking up a script, so it needs no bound action.
  bool EvaluateScript(const String&, const String& expression, const String&) override {
    FOwner.Record(expression);
    if (expression == u"raise") throw Exception(u"Script raised");
    return Trim(expression) != u"false";
  }
  bool ExecuteScript(const String& scriptName, Variant&, const String& globalScript, String& error) override {
    String text = Text(scriptName);
    // A global script is joined in front with a bar: global "g" and text "skip" are recorded as
    // "g|skip".
    FOwner.Record(globalScript.empty() ? text : globalScript + u"|" + text);
    if (text == u"raise") throw Exception(u"Script raised");
    if (text == u"fail") {
      error = u"Script failed";
      return false;
    }
    // A parameter the script does not declare is passed over silently.
    auto set = [&](const String& name, bool value) {
      if (auto p = FAction->GetScriptByName(scriptName)->GetParams()->GetParamByName(name)) p->SetValue(Variant(value));
    };
    // For "skip result=false" (17 characters) the words start at 0 and 5; the last one ends at 17,
    // at becomes 18 and the loop stops. Empty text gives one empty word that matches nothing.
    for (std::size_t at = 0; at <= text.size();) {
      std::size_t end = text.find(u' ', at);
      if (end == String::npos) end = text.size();
      const String word = text.substr(at, end - at);
      if (word == u"skip") set(u"SkipAction", true);
      if (word == u"result=false") set(u"ActionResult", false);
      if (word == u"continue=true") set(u"Continue", true);
      if (word == u"continue=false") set(u"Continue", false);
      at = end + 1;
    }
    return true;
  }
  bool IsRunning() override { return false; }
  void InterruptScript() override {}
  std::weak_ptr<TTestScriptEngine> FSelf;

 private:
  // The condition is matched by name first, then the action's other scripts. The result is
  // trimmed, so blanks around a word such as "raise" do not hide it.
  String Text(const String& scriptName) {
    auto condition = FAction->GetCondition();
    auto script = condition && scriptName == condition->GetName() ? condition : FAction->GetScriptByName(scriptName);
    return script ? Trim(script->GetScript()) : String();
  }
  TTestScriptEngines& FOwner;
  IZBActionPtr FAction;
};

// Allocated counts only engines really handed out: a raise or a null return leaves before the
// increment. FSelf is filled in here because an object cannot get a weak pointer to itself inside
// its constructor.
IZBRunnerScriptEnginePtr TTestScriptEngines::AllocateEngine(const String& language) {
  if (language == u"Broken") throw Exception(u"Engine could not be loaded");
  for (const auto& m : Missing)
    if (m == language) return nullptr;
  ++Allocated;
  auto e = std::make_shared<TTestScriptEngine>(*this);
  e->FSelf = e;
  return e;
}

// Only counts; a binding in FBound is removed by SetAction, not here.
void TTestScriptEngines::ReleaseEngine(const IZBRunnerScriptEnginePtr&) { ++Released; }

IZBRunnerScriptEnginePtr TTestScriptEngines::GetEngineForAction(const IZBActionPtr& action) {
  std::lock_guard<std::mutex> g(FLock);
  auto it = FBound.find(action.get());
  return it == FBound.end() ? nullptr : it->second;
}

// Takes FLock itself, and std::mutex is not recursive, so a caller must not already hold it.
void TTestScriptEngines::Record(const String& text) {
  std::lock_guard<std::mutex> g(FLock);
  FRan.push_back(text);
}

std::vector<String> TTestScriptEngines::Ran() const {
  std::lock_guard<std::mutex> g(FLock);
  return FRan;
}

std::shared_ptr<TTestScriptEngines> TTestScriptEngines::Install() {
  auto e = std::make_shared<TTestScriptEngines>();
  SetRunnerScriptEngines(e);
  return e;
}

void TTestScriptEngines::Uninstall() { SetRunnerScriptEngines(nullptr); }

// --- stepper ---

TTestStepper::TTestStepper() : FSource(TCancellationTokenSourceFactory::Create()) {}

// Self must be set before ProcessCommands is used, since that locks it to pass the stepper on; a
// stepper constructed directly would pass null.
std::shared_ptr<TTestStepper> NewTestStepper() {
  auto s = std::make_shared<TTestStepper>();
  s->Self = s;
  return s;
}

// --- block actions ---

TASKELO_DEFINE_META(TTestTryAction, TTestActionBase) { meta.ClassAttr<SerializeAs>(u"test.try"); }
TASKELO_DEFINE_META(TTestCatchAction, TTestActionBase) { meta.ClassAttr<SerializeAs>(u"test.catch"); }
TASKELO_DEFINE_META(TTestFinallyAction, TTestActionBase) { meta.ClassAttr<SerializeAs>(u"test.finally"); }
TASKELO_DEFINE_META(TTestEndAction, TTestActionBase) { meta.ClassAttr<SerializeAs>(u"test.end"); }
TASKELO_DEFINE_META(TTestStopAction, TTestActionBase) { meta.ClassAttr<SerializeAs>(u"test.stop"); }

bool TTestTryAction::Execute() {
  Count();
  return true;
}

void TTestCatchAction::SetErrors(const String& errors, const String&) {
  std::lock_guard<std::mutex> g(FLock);
  FErrors = errors;
}

String TTestCatchAction::ReceivedErrors() const {
  std::lock_guard<std::mutex> g(FLock);
  return FErrors;
}

// Without a reported exception the action is marked as skipped yet still returns true, so passing
// over a Catch is not a failure.
bool TTestCatchAction::Execute() {
  Count();
  if (!FException.load()) SetActionStatus(bsCompletedSkipped);
  return true;
}

// Decides only before the children: with no exception it hands on to the parent instead of
// entering them. The flag is used up here, so a later pass enters the block only after
// SetException is called again.
void TTestCatchAction::GetNextActionSource(TZBNextActionSourceState state, TZBNextAction& next) {
  if (state != nsBeforeChildren) return;
  if (!FException.load()) next = naDelegateToParent;
  FException.store(false);
}

bool TTestFinallyAction::Execute() {
  Count();
  return true;
}

void TTestEndAction::StoreErrors(const String& errors, const String&) {
  std::lock_guard<std::mutex> g(FLock);
  FStoredErrors = errors;
}

// Puts the block back to its initial state after the base class has reset its own part; the run
// result starts as true. The flags are atomic, so the lock covers only the text.
void TTestEndAction::ResetBuildStatus() {
  TTestActionBase::ResetBuildStatus();
  FRunResult.store(true);
  FException.store(false);
  FStopBuild.store(false);
  std::lock_guard<std::mutex> g(FLock);
  FStoredErrors.clear();
}

bool TTestEndAction::Execute() {
  Count();
  return true;
}

void RegisterEngineTestActions() {
  RegisterTestActions();
  TSerializationRegistry::RegisterClasses<TTestTryAction, TTestCatchAction, TTestFinallyAction, TTestEndAction,
                                          TTestStopAction>();
}

// --- tree builder ---

namespace {

// Recursive descent over the tree text. All nesting levels share FPos and FCount, and FText is a
// reference, so the string must live as long as the parser.
class TTreeParser {
 public:
  explicit TTreeParser(const String& text) : FText(text) {}

  void ParseInto(const IZBActionPtr& parent) {
    for (;;) {
      SkipBlanks();
      // A closing brace is left unread for the level that opened the block, which checks for it
      // and steps over it.
      if (FPos >= FText.size() || FText[FPos] == u'}') return;
      IZBActionPtr action = ParseItem();
      action->SetParent(parent);
      SkipBlanks();
      if (FPos < FText.size() && FText[FPos] == u'{') {
        ++FPos;
        ParseInto(action);
        SkipBlanks();
        if (FPos >= FText.size() || FText[FPos] != u'}') throw Exception(u"Tree text: missing '}'");
        ++FPos;
      }
    }
  }

 private:
  // Only the space character separates items; a tab or line break would become part of an item.
  void SkipBlanks() {
    while (FPos < FText.size() && FText[FPos] == u' ') ++FPos;
  }

  // An item also ends at a brace, so "Try{F}" needs no blanks. The first colon splits it: "S:a:b"
  // has kind S and name "a:b".
  IZBActionPtr ParseItem() {
    std::size_t start = FPos;
    while (FPos < FText.size() && FText[FPos] != u' ' && FText[FPos] != u'{' && FText[FPos] != u'}') ++FPos;
    String item = FText.substr(start, FPos - start);
    String kind = item, name;
    if (auto colon = item.find(u':'); colon != String::npos) {
      kind = item.substr(0, colon);
      name = item.substr(colon + 1);
    }
    // Only unnamed items advance the counter: "S F:x S" yields S1, x and S2. Sharing it across
    // levels keeps default names apart in nested blocks.
    if (name.empty()) name = kind + IntToStr(++FCount);
    IZBActionPtr a = Make(kind);
    a->SetObjectID(name);
    a->SetDescription(name);
    if (auto* t = dynamic_cast<TZBAction*>(a.get())) t->SetOriginalActionID(name);
    return a;
  }

  // Several kinds reuse one class: G is a succeeding action that is given children, while Cm and
  // Exit differ from S only in their action type.
  IZBActionPtr Make(const String& kind) {
    if (kind == u"S" || kind == u"G") return std::make_shared<TTestSucceedAction>();
    if (kind == u"F") return std::make_shared<TTestFailAction>();
    if (kind == u"R") return std::make_shared<TTestRaiseAction>();
    if (kind == u"Ig") {
      auto a = std::make_shared<TTestFailAction>();
      a->SetIgnoreFailure(true);
      return a;
    }
    if (kind == u"Cm") {
      auto a = std::make_shared<TTestSucceedAction>();
      a->SetActionType(atCommentAction);
      return a;
    }
    // Tests for a prefix: "Try2" sets 2 attempts, a suffix that is no number sets 0, and plain
    // "Try" keeps the action's own default.
    if (kind.rfind(u"Try", 0) == 0) {
      auto a = std::make_shared<TTestTryAction>();
      if (kind.size() > 3) a->SetMaxRetryAttempts(static_cast<std::uint32_t>(StrToIntDef(kind.substr(3), 0)));
      return a;
    }
    if (kind == u"Catch") return std::make_shared<TTestCatchAction>();
    if (kind == u"Finally") return std::make_shared<TTestFinallyAction>();
    if (kind == u"End") return std::make_shared<TTestEndAction>();
    if (kind == u"Stop" || kind == u"StopOk") {
      auto a = std::make_shared<TTestStopAction>();
      a->Succeed = kind == u"StopOk";
      return a;
    }
    if (kind == u"Exit") {
      auto a = std::make_shared<TTestSucceedAction>();
      a->SetActionType(atExitActionListAction);
      return a;
    }
    // Also reached with an empty kind, as in ":a" or a brace that follows no item.
    throw Exception(u"Tree text: unknown kind " + kind);
  }

  const String& FText;
  std::size_t FPos = 0;
  int FCount = 0;
};

}  // namespace

// The outermost items become children of the target's existing root action.
std::shared_ptr<TTestTarget> BuildTarget(const String& tree) {
  auto target = std::make_shared<TTestTarget>();
  TTreeParser parser(tree);
  parser.ParseInto(target->Root);
  return target;
}

}  // namespace taskelo::test_support
