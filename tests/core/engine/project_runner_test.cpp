// The run controller over a real project: replies 20, 50 and 99, stop and terminate from the
// host thread, misuse, and the dependency runner's parameters and messages.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <thread>

#include "core/engine/project_runner.h"
#include "core/engine/target_root.h"
#include "core/init/core_init.h"
#include "core/base/threads.h"
#include "core/engine/worker_task.h"
#include "core/foundation/messaging/messages.h"
#include "core/foundation/messaging/messaging.h"
#include "core/project/application.h"

namespace taskelo {
namespace {

const char* kIDs[] = {"{8B1C7E20-4F3A-4C6D-8E9B-2A5D1F0C3E11}", "{C4D2A9F1-6B7E-4A3C-9D8F-0E1B2C3D4E22}",
                      "{D5E3B0A2-7C8F-4B4D-8E90-1F2A3B4C5D33}"};

// A list: name, its actions (text-language bodies) and extra members (dependencies, parameters).
std::string List(int id, const std::string& name, const std::string& actions, const std::string& extra = "") {
  return "    target\r\n    begin\r\n      name = " + name + "\r\n      targetid = " + kIDs[id] + "\r\n" + extra +
         "      trootaction\r\n      begin\r\n" + actions + "      end\r\n    end\r\n";
}

std::string Action(const std::string& kind, const std::string& members) {
  return "        action." + kind + "\r\n        begin\r\n" + members + "        end\r\n";
}

std::string Dependency(int id, const std::string& argValues = "", bool enabled = true) {
  return std::string("      target.dependencies\r\n      begin\r\n        target.dependency\r\n        begin\r\n") +
         "          targetid = " + kIDs[id] + "\r\n          enabled = " + (enabled ? "true" : "false") + "\r\n" +
         argValues + "        end\r\n      end\r\n";
}

class RunControllerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { InitCore(); }
  void SetUp() override {
    Dir = std::filesystem::temp_directory_path() /
          ("run_controller_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    std::filesystem::create_directories(Dir);
  }
  void TearDown() override {
    // The dispatcher's thread may still deliver to Statuses while the fixture is destroyed:
    // detach it first (this waits for a delivery in progress).
    if (Dispatcher) Dispatcher->SetTarget(nullptr);
    Runner.reset();
    App.reset();
    std::filesystem::remove_all(Dir);
  }

  void Load(const std::string& lists, const std::string& variables = "") {
    // A target is read-only once a dispatcher has it: a second load lets go of the first
    // dispatcher (which waits for a delivery in progress) and of the first run before the
    // handlers are set again.
    if (Dispatcher) {
      Dispatcher->SetTarget(nullptr);
      Dispatcher->SetChannel(nullptr);
      Dispatcher.reset();
    }
    Runner.reset();
    std::string text = "project\r\nbegin\r\n  name = T\r\n  targets\r\n  begin\r\n" + lists + "  end\r\n" +
                       (variables.empty() ? "" : "  variables\r\n  begin\r\n    name = Project\r\n" + variables + "  end\r\n") +
                       "end";
    auto file = Dir / "p.qxp5";
    std::ofstream(file, std::ios::binary) << text;
    App = std::make_shared<TZBApplication>(false);
    App->LoadProject(FromUTF8(file.string()), TProjectLogMode::DontLoad, nullptr, false);
    App->ResetVariables();
    Statuses.SetHandler<TCoreActionStatusMessage>([this](TCoreActionStatusMessage& m) {
      {
        std::lock_guard<std::mutex> g(Lock);
        Lines.push_back(ToUTF8(m.MessageText));
      }
      LineAdded.notify_all();
    });
    // Messages of a list itself (a circular dependency) count as logged lines as well.
    Statuses.SetHandler<TCoreTargetStatusMessage>([this](TCoreTargetStatusMessage& m) {
      {
        std::lock_guard<std::mutex> g(Lock);
        Lines.push_back(ToUTF8(m.MessageText));
      }
      LineAdded.notify_all();
    });
    Dispatcher = TMessageDispatcherFactory::CreateDispatcher();
    Dispatcher->SetTarget(&Statuses);
    Dispatcher->SetEnabled(true);
    Dispatcher->SetChannel(App->GetActionMessageChannel());
    Runner = std::make_unique<TProjectRunner>();
    FStepper = std::make_shared<TStepper>();
    Runner->Init(FStepper);
    Runner->SetProject(App, App->GetProject());
  }

  // Pumps until the run has ended; the exception of a reply 99 passes out.
  void RunToEnd() {
    Runner->Run();
    Runner->WaitForCompletion();
  }

  // Messages reach the handler on the dispatcher's own thread, after the run may have ended (an
  // empty queue does not mean the last one was handled), so wait for the line itself. The long
  // bound only stops a broken run from hanging the suite.
  bool Logged(const std::string& text) {
    std::unique_lock<std::mutex> g(Lock);
    return LineAdded.wait_for(g, std::chrono::seconds(60),
                              [&] { return std::find(Lines.begin(), Lines.end(), text) != Lines.end(); });
  }

  String Variable(const String& name) { return VarToStr(App->GetProject()->GetVariables()->GetVariableValue(name)); }

  std::shared_ptr<TStepper> Stepper() { return FStepper; }

  std::filesystem::path Dir;
  std::shared_ptr<TStepper> FStepper;
  std::shared_ptr<TZBApplication> App;
  std::unique_ptr<TProjectRunner> Runner;
  TMessageHandlerTarget Statuses;
  std::shared_ptr<IMessageDispatcher> Dispatcher;
  std::mutex Lock;
  std::condition_variable LineAdded;
  std::vector<std::string> Lines;
};

TEST_F(RunControllerTest, ARunEndsWithReplyTwentyAndItsResult) {
  Load(List(0, "Default", Action("variable.set", "          newvalue = done\r\n          variablename = V\r\n")),
       "    variable\r\n    begin\r\n      name = V\r\n    end\r\n");
  int completed = 0;
  Runner->OnCompleted = [&](TProjectRunner&) { ++completed; };
  EXPECT_TRUE(Runner->GetState().CanRun());
  RunToEnd();
  EXPECT_EQ(completed, 1);
  EXPECT_TRUE(Runner->GetRunResult());
  EXPECT_TRUE(Runner->GetState().IsStopped());
  EXPECT_EQ(ToUTF8(Variable(u"V")), "done");
  // The setup is reused and the token was cleared: a second run runs again.
  RunToEnd();
  EXPECT_EQ(completed, 2);
}

TEST_F(RunControllerTest, AFailureInsideTheRunArrivesAsReplyNinetyNineFromPump) {
  // The dependency has children but no executable action.
  Load(List(0, "Default", Action("raise", ""), Dependency(1)) + List(1, "Comments", Action("comment", "")));
  int completed = 0;
  Runner->OnCompleted = [&](TProjectRunner&) { ++completed; };
  try {
    RunToEnd();
    FAIL() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(ToUTF8(e.Message()), "ProcessInitialStepMode - first action is nil");
  }
  // Reply 20 follows 99, but may not have arrived yet when 99 was raised.
  Runner->WaitForCompletion();
  EXPECT_EQ(completed, 1);
}

TEST_F(RunControllerTest, StopFromTheHostThreadEndsALongAction) {
  Load(List(0, "Default", Action("delay", "          delay = 60000\r\n")));
  Runner->Run();
  // Wait until the delay executes (it can be terminated only then).
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!Runner->GetState().CanTerminateAction() && std::chrono::steady_clock::now() < until) Runner->Pump();
  Runner->Stop();
  Runner->WaitForCompletion();
  EXPECT_FALSE(Runner->GetRunResult());
  EXPECT_TRUE(Runner->GetState().IsStopped());
}

TEST_F(RunControllerTest, TerminateFromTheHostThreadFailsTheRunningAction) {
  Load(List(0, "Default", Action("delay", "          delay = 60000\r\n")));
  Runner->Run();
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!Runner->GetState().CanTerminateAction() && std::chrono::steady_clock::now() < until) Runner->Pump();
  Runner->TerminateAction();
  Runner->WaitForCompletion();
  EXPECT_FALSE(Runner->GetRunResult());
  EXPECT_TRUE(Logged("Action Terminated by user"));
}

// What a host asks its stepper: the target commands go to now (the project task between runs,
// the running list's runner during one; none before a project is set), and the callbacks it set.
TEST_F(RunControllerTest, TheStepperAnswersItsCurrentTargetAndItsCallbacks) {
  Load(List(0, "Default", Action("delay", "          delay = 60000\r\n")));
  IStepperTargetPtr target = Runner->ProjectTask();
  TStepper fresh;
  EXPECT_FALSE(fresh.TryGetCurrentTarget(target));
  EXPECT_EQ(target, nullptr);
  EXPECT_FALSE(fresh.GetOnOpenProject() || fresh.GetOnReleaseProject() || fresh.GetOnProjectReady());

  ASSERT_TRUE(Stepper()->TryGetCurrentTarget(target));
  EXPECT_EQ(target, std::static_pointer_cast<IStepperTarget>(Runner->ProjectTask()));
  Runner->Run();
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!Runner->GetState().CanTerminateAction() && std::chrono::steady_clock::now() < until) Runner->Pump();
  ASSERT_TRUE(Stepper()->TryGetCurrentTarget(target));
  ASSERT_NE(target->GetTarget(), nullptr);
  EXPECT_EQ(ToUTF8(target->GetTarget()->GetListName()), "Default");
  Runner->Stop();
  Runner->WaitForCompletion();
  ASSERT_TRUE(Stepper()->TryGetCurrentTarget(target));
  EXPECT_EQ(target, std::static_pointer_cast<IStepperTarget>(Runner->ProjectTask()));

  // The run controller opens no projects through the stepper: it starts without callbacks.
  EXPECT_FALSE(Stepper()->GetOnOpenProject() || Stepper()->GetOnReleaseProject() || Stepper()->GetOnProjectReady());
  std::vector<std::string> calls;
  Stepper()->SetOnOpenProject([&](const String& file, const std::shared_ptr<IZBApplicationInstance>&, bool, bool) {
    calls.push_back("open " + ToUTF8(file));
    return std::shared_ptr<IZBApplicationInstance>(App);
  });
  Stepper()->SetOnReleaseProject([&](const String& file, const String& parent) {
    calls.push_back("release " + ToUTF8(file) + " of " + ToUTF8(parent));
    return true;
  });
  Stepper()->SetOnProjectReady([&](const std::shared_ptr<IZBApplicationInstance>&) { calls.push_back("ready"); });
  EXPECT_EQ(Stepper()->GetOnOpenProject()(u"inner.qxp5", nullptr, false, false), App);
  EXPECT_TRUE(Stepper()->GetOnReleaseProject()(u"inner.qxp5", u"outer.qxp5"));
  Stepper()->GetOnProjectReady()(App);
  EXPECT_EQ(calls, (std::vector<std::string>{"open inner.qxp5", "release inner.qxp5 of outer.qxp5", "ready"}));
  Stepper()->SetOnOpenProject(nullptr);
  EXPECT_FALSE(Stepper()->GetOnOpenProject());
}

TEST_F(RunControllerTest, WaitingForARunKeepsServingTheMainThread) {
  Load(List(0, "Default", Action("delay", "          delay = 300\r\n")));
  SetMainThreadDispatcher([](const std::function<void()>& work) { Synchronize(work); });
  std::atomic<bool> ran{false};
  Runner->Run();
  auto stepper = std::dynamic_pointer_cast<TStepper>(Stepper());
  // Another thread hands work to the main thread while the host waits for the run.
  std::thread helper([&] { stepper->InternalSync([&] { ran = true; }); });
  Runner->WaitForCompletion();
  helper.join();
  SetMainThreadDispatcher(nullptr);
  EXPECT_TRUE(ran.load());
}

// The host sleeps while the run goes on: it wakes for the run's replies, not on a clock (counted
// as its thread's voluntary context switches over a run of half a second, not timed). A host
// whose stop request makes a descriptor readable is woken for it at once, and the request ends
// the run.
TEST_F(RunControllerTest, TheHostSleepsUntilARunEndsOrItsOwnRequestComes) {
  Load(List(0, "Default", Action("delay", "          delay = 500\r\n")));
  rusage before{}, after{};
  ASSERT_EQ(getrusage(RUSAGE_THREAD, &before), 0);
  RunToEnd();
  ASSERT_EQ(getrusage(RUSAGE_THREAD, &after), 0);
  EXPECT_TRUE(Runner->GetRunResult());
  // Turns every 2 ms woke it about 250 times.
  EXPECT_LT(after.ru_nvcsw - before.ru_nvcsw, 50);

  Load(List(0, "Default", Action("delay", "          delay = 60000\r\n")));
  TEvent request(true, false);
  int turns = 0;
  bool stopped = false;
  Runner->Run();
  // The request comes from elsewhere (a signal handler, another thread) while the delay runs.
  std::thread host([&] {
    Sleep(200);
    request.SetEvent();
  });
  Runner->WaitForCompletion(request.Handle(), [&]() -> std::uint32_t {
    ++turns;
    if (request.IsSet() && !stopped) {
      stopped = true;
      request.ResetEvent();
      Runner->Stop();
    }
    return INFINITE;
  });
  host.join();
  EXPECT_TRUE(stopped);
  EXPECT_FALSE(Runner->GetRunResult());
  EXPECT_LT(turns, 50);
}

TEST_F(RunControllerTest, ParametersInAndOut) {
  const std::string args =
      "          target.argvalue\r\n          begin\r\n            value = \"one@@-^-@@two\"\r\n"
      "            variablename = Text\r\n          end\r\n"
      "          target.argvalue\r\n          begin\r\n            value = \"\"\r\n"
      "            variablename = Flag\r\n          end\r\n"
      "          target.argvalue\r\n          begin\r\n            value = \"\"\r\n"
      "            variablename = Count\r\n          end\r\n"
      "          target.argvalue\r\n          begin\r\n            outvariablename = Back\r\n"
      "            variablename = Text\r\n          end\r\n";
  const std::string params =
      "      target.args\r\n      begin\r\n"
      "        target.arg\r\n        begin\r\n          name = Text\r\n        end\r\n"
      "        target.arg\r\n        begin\r\n          name = Flag\r\n          paramtype = paBoolean\r\n        end\r\n"
      "        target.arg\r\n        begin\r\n          name = Count\r\n          paramtype = paInteger\r\n        end\r\n"
      "      end\r\n";
  Load(List(0, "Default", Action("comment", "") + Action("variable.set", "          newvalue = x\r\n          variablename = V\r\n"),
            Dependency(1, args)) +
           List(1, "Callee",
                Action("variable.set", "          newvalue = \"%Text%|%Flag%|%Count%\"\r\n          variablename = Seen\r\n"),
                params),
       "    variable\r\n    begin\r\n      name = Seen\r\n    end\r\n"
       "    variable\r\n    begin\r\n      name = Back\r\n    end\r\n"
       "    variable\r\n    begin\r\n      name = V\r\n    end\r\n");
  RunToEnd();
  EXPECT_TRUE(Runner->GetRunResult());
  EXPECT_EQ(ToUTF8(Variable(u"Seen")), "one\r\ntwo|False|0");
  EXPECT_EQ(ToUTF8(Variable(u"Back")), "one\r\ntwo");
}

TEST_F(RunControllerTest, AMissingOutVariableFailsTheDependency) {
  const std::string args =
      "          target.argvalue\r\n          begin\r\n            outvariablename = Nowhere\r\n"
      "            variablename = P\r\n          end\r\n";
  Load(List(0, "Default", Action("variable.set", "          newvalue = ran\r\n          variablename = V\r\n"),
            Dependency(1, args)) +
           List(1, "Callee", Action("delay", "          delay = 0\r\n"),
                "      target.args\r\n      begin\r\n        target.arg\r\n        begin\r\n          name = P\r\n"
                "        end\r\n      end\r\n"),
       "    variable\r\n    begin\r\n      name = V\r\n      defaultvalue = untouched\r\n    end\r\n");
  RunToEnd();
  EXPECT_TRUE(Logged("Unable to set out variable [Nowhere]. [Nowhere] does not exist in [Project] namespace."));
  // The failed copy-back ends the dependencies; the list's own run result decides whether it runs.
  EXPECT_EQ(ToUTF8(Variable(u"V")), "ran");
}

TEST_F(RunControllerTest, ACircularDependencyIsReportedAndTheListStillRuns) {
  Load(List(0, "Default", Action("variable.set", "          newvalue = ran\r\n          variablename = V\r\n"),
            Dependency(1)) +
           List(1, "Other", Action("delay", "          delay = 0\r\n"), Dependency(0)),
       "    variable\r\n    begin\r\n      name = V\r\n    end\r\n");
  RunToEnd();
  EXPECT_TRUE(Logged("Circular reference found in Action List [Default]"));
  EXPECT_EQ(ToUTF8(Variable(u"V")), "ran");
}

// A dependency (at any depth) on a list the project does not hold is the project's mistake: the
// run fails naming the list that needs it and the missing ID, and nothing of the list runs.
TEST_F(RunControllerTest, ADependencyOnAMissingListFailsTheRunNamingIt) {
  const std::string missing = "{0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D}";
  Load(List(0, "Default", Action("variable.set", "          newvalue = ran\r\n          variablename = V\r\n"),
            Dependency(1)) +
           List(1, "Callee", Action("delay", "          delay = 0\r\n"),
                "      target.dependencies\r\n      begin\r\n        target.dependency\r\n        begin\r\n"
                "          targetid = " + missing + "\r\n        end\r\n      end\r\n"),
       "    variable\r\n    begin\r\n      name = V\r\n      defaultvalue = untouched\r\n    end\r\n");
  RunToEnd();
  EXPECT_FALSE(Runner->GetRunResult());
  EXPECT_TRUE(Logged("Action List [Callee] depends on Action List [" + missing + "], which is not in the project."));
  EXPECT_EQ(ToUTF8(Variable(u"V")), "untouched");
}

TEST_F(RunControllerTest, ADiamondRunsTheSharedListOnce) {
  // Default needs Left and Right... with three lists: Default needs 1 and 2, 2 needs 1.
  Load(List(0, "Default", Action("delay", "          delay = 0\r\n"),
            "      target.dependencies\r\n      begin\r\n"
            "        target.dependency\r\n        begin\r\n          targetid = " + std::string(kIDs[1]) +
                "\r\n        end\r\n"
                "        target.dependency\r\n        begin\r\n          targetid = " + kIDs[2] +
                "\r\n        end\r\n      end\r\n") +
           List(1, "Shared",
                Action("variable.append", "          newvalue = s\r\n          variablename = Trace\r\n")) +
           List(2, "Right", Action("variable.append", "          newvalue = r\r\n          variablename = Trace\r\n"),
                Dependency(1)),
       "    variable\r\n    begin\r\n      name = Trace\r\n    end\r\n");
  RunToEnd();
  EXPECT_TRUE(Runner->GetRunResult());
  EXPECT_EQ(ToUTF8(Variable(u"Trace")), "sr");
}

TEST_F(RunControllerTest, UnknownActionListsAreRefusedByName) {
  Load(List(0, "Default", Action("delay", "          delay = 0\r\n")));
  try {
    Runner->SetTargetsToRun(App, {u"Default", u"Missing"});
    FAIL() << "no exception";
  } catch (const EProjectRunnerException& e) {
    EXPECT_EQ(ToUTF8(e.Message()), "Action List [Missing] not found in the project.");
  }
}

// Runs of selected actions: clones in a temporary list that stands in for the list they came from.
class RunSelectedTest : public RunControllerTest {
 protected:
  static std::string Append(const std::string& description, const std::string& text) {
    return Action("variable.append", "          description = " + description + "\r\n          newvalue = " + text +
                                         "\r\n          variablename = Trace\r\n");
  }
  void LoadList() {
    Load(List(0, "Default",
              Append("A", "a") +
                  Action("group", "          description = G\r\n" + Append("G1", "g")) +
                  Action("try", "          description = T\r\n" +
                                    Action("raise", "          exceptionmessage = boom\r\n")) +
                  Action("catch", "          description = C\r\n" + Append("C1", "c")) + Action("end", "") +
                  Append("Z", "z")),
         "    variable\r\n    begin\r\n      name = Trace\r\n    end\r\n");
    Original = App->GetProject()->GetActionLists()->GetListByName(u"Default");
    Root = TargetRootAction(Original);
  }
  IZBActionPtr Child(int i) { return Root->GetChildAction(i); }
  // Runs the selection and answers the trace it left.
  std::string RunSelected(const std::vector<IZBActionPtr>& actions, bool children) {
    App->GetProject()->GetVariables()->SetVariableValue(u"Trace", Variant(String()));
    Runner->ProjectTask()->SetupForRunSelected(Original, actions, children);
    EXPECT_TRUE(Runner->ProjectTask()->SetupDone());
    RunToEnd();
    return ToUTF8(Variable(u"Trace"));
  }
  ITargetPtr Original;
  IZBActionPtr Root;
};

TEST_F(RunSelectedTest, OnlyTheSelectedActionsRunInArrayOrder) {
  LoadList();
  struct TCase {
    std::vector<int> Selected;
    bool Children;
    const char* Trace;
  } cases[] = {
      {{5, 0}, false, "za"},  // array order, not list order
      {{1}, true, "g"},       // the group with its children
      {{1}, false, ""},       // the group alone
      {{2}, true, "c"},       // a Try brings its Catch and End: the failure is caught
      {{2, 3, 4}, true, "c"}, // partners selected too run once
  };
  for (const auto& c : cases) {
    std::vector<IZBActionPtr> actions;
    for (int i : c.Selected) actions.push_back(Child(i));
    EXPECT_EQ(RunSelected(actions, c.Children), c.Trace) << c.Selected.front() << " " << c.Children;
    EXPECT_TRUE(Runner->GetRunResult());
  }
}

TEST_F(RunSelectedTest, TheOriginalsTakeTheStatusAndTheProjectComesBack) {
  LoadList();
  auto started = std::make_shared<std::vector<TProjectStartMode>>();
  struct TSubscriber : IProjectRunnerMessageSubscriber {
    std::shared_ptr<std::vector<TProjectStartMode>> Modes;
    void HandleProjectMessage(const void* message) override {
      if (*static_cast<const std::uint32_t*>(message) == TProjectStartedMessage::ID)
        Modes->push_back(static_cast<const TProjectStartedMessage*>(message)->StartMode);
    }
  };
  auto subscriber = std::make_shared<TSubscriber>();
  subscriber->Modes = started;
  ProjectRunnerMessageService()->SubScribe(subscriber, 0);
  EXPECT_EQ(RunSelected({Child(1)}, true), "g");
  ProjectRunnerMessageService()->UnSubScribe(subscriber);
  EXPECT_EQ(Child(1)->GetActionStatus(), bsCompleted);
  EXPECT_EQ(Child(1)->GetChildAction(0)->GetActionStatus(), bsCompleted);
  EXPECT_EQ(Child(0)->GetActionStatus(), bsReady);
  ASSERT_EQ(started->size(), 1u);
  EXPECT_EQ(started->front(), TProjectStartMode::smRunSelectedActionAndChildren);
  // The temporary list is gone and the real project is back: a plain run runs the whole list.
  EXPECT_EQ(App->GetProject()->GetActionLists()->GetListByTargetID(Original->GetTargetID()), Original);
  EXPECT_EQ(Runner->ProjectTask()->GetProject(), App->GetProject());
  EXPECT_FALSE(Runner->ProjectTask()->SetupDone());
  App->GetProject()->GetVariables()->SetVariableValue(u"Trace", Variant(String()));
  RunToEnd();
  EXPECT_EQ(ToUTF8(Variable(u"Trace")), "agcz");
}

TEST_F(RunSelectedTest, ASelectionWithNothingToRunLeavesTheProjectAsItWas) {
  LoadList();
  Runner->ProjectTask()->SetupForRunSelected(Original, {}, true);
  EXPECT_FALSE(Runner->ProjectTask()->SetupDone());
  EXPECT_EQ(App->GetProject()->GetActionLists()->GetListByTargetID(Original->GetTargetID()), Original);
  EXPECT_EQ(Runner->ProjectTask()->GetProject(), App->GetProject());
  try {
    Runner->ProjectTask()->SetupForRunSelected(nullptr, {Child(0)}, true);
    FAIL() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(ToUTF8(e.Message()), "Action List is nil in TDebuggerWorker.RunSelection");
  }
  EXPECT_EQ(Runner->ProjectTask()->GetProject(), App->GetProject());
}

TEST(RunControllerMisuse, CommandsNeedInitOnceAndAProject) {
  TProjectRunner runner;
  try {
    runner.Run();
    FAIL() << "no exception";
  } catch (const EProjectRunnerException& e) {
    EXPECT_EQ(ToUTF8(e.Message()),
              "Init needs to be called before interacting with the Project Runner. The stepper has not been initialise.");
  }
  runner.Init(std::make_shared<TStepper>());
  EXPECT_THROW(runner.Init(std::make_shared<TStepper>()), EProjectRunnerException);
  runner.Run();  // no project: nothing happens
  EXPECT_FALSE(runner.GetState().CanRun());
  EXPECT_FALSE(runner.GetRunResult());
  runner.Shutdown();
}

}  // namespace
}  // namespace taskelo
