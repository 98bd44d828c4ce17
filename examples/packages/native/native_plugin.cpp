// An example plug-in built outside the tree against an installed Taskelo: it registers an action
// type of its own, a native C++ action ("Say Hello"), that projects store as
// "action.example.sayhello" and that writes a greeting when it runs.
#include "taskelo/plugin.h"

namespace example {

using namespace taskelo;

class TSayHelloAction : public TZBAction {
  TASKELO_META_CLASS(TSayHelloAction, TZBAction)
 public:
  String GetFormattedDescription() const override { return u"Say hello to " + Who; }
  String Who = u"world";

 protected:
  bool Execute() override {
    SendMessage(u"Hello, " + ExpandExpression(Who, true) + u", from a native plug-in action", Information);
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
