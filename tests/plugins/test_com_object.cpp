// Object classes for the COM-layer action tests, activated through a manifest.
#include "taskelo/plugin.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace {

using namespace taskelo;

// Reaches the same context by two routes in one run: late-bound by name through DispatchInvoke,
// then early-bound by casting the pointer to the concrete context class.
class TGreeter : public TInterfacedObject, public virtual ICustomAction {
 public:
  void OnValidate(const IDispatchPtr&, bool& result) override { result = true; }
  void OnExecute(const IDispatchPtr& context, bool& result) override {
    Variant props = DispatchInvoke(context, u"Properties", DISPATCH_PROPERTYGET);
    String who = DispatchInvoke(props.AsObject(), u"Who", DISPATCH_PROPERTYGET).AsString();
    DispatchInvoke(context, u"SendMessage", DISPATCH_METHOD, {Variant(u"object greets " + who)});
    // The action object early-bound: the variables it sees, and a message group around a line.
    auto c = std::dynamic_pointer_cast<TCustomActionContext>(context);
    auto info = std::dynamic_pointer_cast<TZBUserActionInfo>(c->GetActionInfo());
    info->PrivateStartMessageGroup(u"details");
    // A negative index means the name is absent. The group is opened and closed outside this test,
    // so it stays balanced either way.
    if (info->PrivateGetVariablesList(false)->IndexOf(u"GREETEE") >= 0) info->PrivateSendLogMessage(u"sees GREETEE", 0);
    info->PrivateEndMessageGroup();
    // Decided last, so for "nobody" the greeting and the group are still logged before the action
    // reports failure.
    result = who != u"nobody";
  }
  void GetCanTerminate(bool& result) override { result = false; }
  void Terminate(const IDispatchPtr&) override {}
};

// Runs the program its properties name: Program, Args (one text), Live (live capture),
// RedirectErr, ExpectedCode (the exit code that counts as success). It logs each output call as
// out[...] / err[...], and how many output calls ever overlapped.
class TRunner : public TInterfacedObject, public virtual ICustomExecuteAction {
 public:
  static String Prop(const IDispatchPtr& context, const String& name) {
    auto c = std::dynamic_pointer_cast<TCustomActionContext>(context);
    return c->GetPropertyStore()->GetValueByName(name).AsString();
  }
  static void Log(const IDispatchPtr& context, const String& text) {
    DispatchInvoke(context, u"SendMessage", DISPATCH_METHOD, {Variant(text)});
  }
  void GetExecutablePath(const IDispatchPtr& context, String& result) override { result = Prop(context, u"Program"); }
  void GetStartDir(const IDispatchPtr&, String& result) override { result = u""; }
  // Args goes in as one item after "-c", so a shell named by Program takes the whole text as its
  // script.
  void GetCommandLine(const IDispatchPtr& context, const std::shared_ptr<TCommandLineBuilder>& commandLine,
                      bool& result) override {
    commandLine->Add(u"-c");
    commandLine->Add(Prop(context, u"Args"));
    result = true;
  }
  void BeforeExecute(const IDispatchPtr& context, const std::shared_ptr<TCommandLineBuilder>&, bool& redirectStdOut,
                     bool& redirectStdErr, bool& liveCapture, bool& hideWindow, bool& waitForCompletion,
                     bool& result) override {
    // Logged before the assignments below, so it shows the flags as the caller passed them. With
    // only redirectStdOut and waitForCompletion set, the line reads "defaults 10001".
    Log(context, u"defaults " + String(redirectStdOut ? u"1" : u"0") + (redirectStdErr ? u"1" : u"0") +
                     (liveCapture ? u"1" : u"0") + (hideWindow ? u"1" : u"0") + (waitForCompletion ? u"1" : u"0"));
    // The property is compared as exact text, so "true" or "1" leaves the flag off. The flags not
    // assigned here keep the caller's values.
    liveCapture = Prop(context, u"Live") == u"True";
    redirectStdErr = Prop(context, u"RedirectErr") == u"True";
    result = true;
  }
  void OnValidate(const IDispatchPtr& context, bool& result) override { result = !Prop(context, u"Program").empty(); }
  void OnInterpretResult(const IDispatchPtr& context, int exitCode, bool& result) override {
    // Compared as text: "0" matches exit code 0, while "00" or an empty ExpectedCode matches no
    // code.
    result = IntToStr(exitCode) == Prop(context, u"ExpectedCode");
  }
  // The overlap figure is the peak kept by Output: 0 means no output call came, 1 that none
  // overlapped, 2 or more that some ran at once.
  void OnSuccess(const IDispatchPtr& context, int exitCode, bool& result) override {
    Log(context, u"success " + IntToStr(exitCode) + u" overlap " + IntToStr(maxInside_.load()));
    result = true;
  }
  void OnFailure(const IDispatchPtr& context, int exitCode, bool& result) override {
    Log(context, u"failure " + IntToStr(exitCode));
    result = false;
  }
  void OnStdOut(const IDispatchPtr& context, const String& text) override { Output(context, u"out[", text); }
  void OnStdErr(const IDispatchPtr& context, const String& text) override { Output(context, u"err[", text); }

 private:
  void Output(const IDispatchPtr& context, const String& tag, const String& text) {
    int now = ++inside_;
    int seen = maxInside_.load();
    // Raises the peak without a lock. A failed exchange reloads seen, so the loop ends once this
    // value is stored or another thread has recorded one at least as high.
    while (now > seen && !maxInside_.compare_exchange_weak(seen, now)) {
    }
    // Holds the call open while it is counted, so calls from different threads get time to overlap
    // visibly.
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    Log(context, tag + text + u"]");
    // Left until after Log, so time spent logging counts as being inside too.
    --inside_;
  }
  std::atomic<int> inside_{0};
  // Not reset between runs, so the peak belongs to the object's whole life.
  std::atomic<int> maxInside_{0};
};

// Can be created like the others, but implements no action interface, so a query for one finds
// nothing.
class TNotAnAction : public TInterfacedObject {};

}  // namespace

// Makes a new object on each call, so runners don't share counters. An unknown ID leaves *out as
// the caller set it.
extern "C" void TaskeloCreateObject(const char16_t* progID, std::shared_ptr<taskelo::IInterface>* out) {
  String id(progID);
  if (id == u"Taskelo.Test.Greeter") *out = std::make_shared<TGreeter>();
  else if (id == u"Taskelo.Test.Runner") *out = std::make_shared<TRunner>();
  else if (id == u"Taskelo.Test.NotAnAction") *out = std::make_shared<TNotAnAction>();
}
