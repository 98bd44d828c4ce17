// A plug-in the console-runner tests load through a package's AssociatedBPL: it registers an
// action type of its own whose behaviour is the .NET class TestActions.BackedGreeter and whose one
// setting, "Greeting", is a published property marked with PropertyDefinition. After the object
// ran, the action logs the property as native code sees it.
#include "taskelo/plugin.h"

namespace qxcmd_backed {

using namespace taskelo;

class TBackedGreeter : public TZBDotNetBackedAction {
  TASKELO_META_CLASS(TBackedGreeter, TZBDotNetBackedAction)
 public:
  String GetAssemblyName() const override { return FromUTF8(TASKELO_TEST_ASSEMBLY_DIR "/TestActions.dll"); }
  String GetDotNetClassName() const override { return u"TestActions.BackedGreeter"; }
  String FGreeting;

 protected:
  bool Execute() override {
    const bool ok = TZBDotNetBackedAction::Execute();
    SendMessage(u"native greeting: " + FGreeting, Information);
    return ok;
  }
};

TASKELO_DEFINE_META(TBackedGreeter, TZBDotNetBackedAction) {
  meta.ClassAttr<SerializeAs>(u"action.test.backedgreeter");
  meta.ClassAttr<ActionNameAttribute>(u"Backed Greeter", u"test greeting dotnet");
  meta.Property(u"Greeting", &TBackedGreeter::FGreeting)
      .Attr<PropertyDefinition>(TZBUserActionPropertyType::ptString, u"hi", u"What to say");
}

}  // namespace qxcmd_backed

extern "C" {

void Initialize() {}

void ZBRegister(taskelo::IPackageLoadContext*) {
  using namespace taskelo;
  TSerializationRegistry::RegisterClass<qxcmd_backed::TBackedGreeter>();
  ActionService()->RegisterAction(u"Tests", &qxcmd_backed::TBackedGreeter::MetaClass(), u"");
}
}
