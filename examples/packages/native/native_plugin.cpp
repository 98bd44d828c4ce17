// An example plug-in built outside the tree against an installed Taskelo: it registers an action
// type of its own, a native C++ action ("Say Hello"), that projects store as
// "action.example.sayhello" and that writes a greeting when it runs. Its script event "OnGreet"
// gets the greeting in the by-reference parameter Greeting before it is written, and may change it
// (the event's text is written in the project, in any script language).
#include "taskelo/plugin.h"

namespace example {

using namespace taskelo;

class TSayHelloAction : public TZBAction {
  TASKELO_META_CLASS(TSayHelloAction, TZBAction)
 public:
  String GetFormattedDescription() const override { return u"Say hello to " + Who; }
  String Who = u"world";

 protected:
  void AddActionScripts() override {
    TZBAction::AddActionScripts();
    InitialiseScriptParams(AddScript(u"OnGreet"));
  }
  void InitialiseScriptParams(const IZBActionScriptPtr& script) override {
    TZBAction::InitialiseScriptParams(script);
    if (!SameText(script->GetName(), u"OnGreet")) return;
    auto params = script->GetParams();
    params->Clear();
    params->AddParam(u"Greeting", ptVar);
  }
  bool Execute() override {
    String greeting = u"Hello, " + ExpandExpression(Who, true) + u", from a native plug-in action";
    IZBActionScriptPtr event = GetScriptByName(u"OnGreet");
    if (event && !event->GetScript().empty()) {
      auto param = event->GetParams()->GetParamByName(u"Greeting");
      param->SetValue(Variant(greeting));
      Variant result;
      if (!ExecuteScript(u"OnGreet", result)) {
        SendMessage(u"A script error occured executing OnGreet", Error);
        return false;
      }
      greeting = param->GetValue().AsString();
    }
    SendMessage(greeting, Information);
    return true;
  }
};

TASKELO_DEFINE_META(TSayHelloAction, TZBAction) {
  meta.ClassAttr<SerializeAs>(u"action.example.sayhello");
  meta.ClassAttr<ActionNameAttribute>(u"Say Hello", u"example greeting native");
  meta.Property(u"Who", &TSayHelloAction::Who).Default(u"world");
}

}  // namespace example

extern "C" {

void Initialize() {}

void ZBRegister(taskelo::IPackageLoadContext*) {
  using namespace taskelo;
  TSerializationRegistry::RegisterClass<example::TSayHelloAction>();
  ActionService()->RegisterAction(u"Examples", &example::TSayHelloAction::MetaClass(), u"");
}
}
