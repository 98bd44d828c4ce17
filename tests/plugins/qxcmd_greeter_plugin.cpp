// A plug-in the console-runner tests load through a package's AssociatedBPL. Its ZBRegister makes
// the object class "Taskelo.Test.EventGreeter" available: a standard action that reads its
// package's options page, hands the package-defined event "OnGreet" its parameter "Who", raises
// it, and logs what the event's handler (written in the project) left in the property "Reply".
// And "Taskelo.Test.ListReader": finds the stack or queue its property "ListName" names through
// the project-object service and logs what the list says of itself (its type checked with the list
// type registry) and its items, front first.
// And "Taskelo.Test.ListIterator": an iterator over a, b and c that logs each value it is asked
// for. And "Taskelo.Test.EnvironmentAndMail": prepares an environment block and a mailbox
// message through their interfaces, and logs what they hold.
#include "taskelo/plugin.h"

namespace {

using namespace taskelo;

class TEventGreeter : public TInterfacedObject, public virtual ICustomAction {
 public:
  void OnValidate(const IDispatchPtr&, bool& result) override { result = true; }
  void OnExecute(const IDispatchPtr& context, bool& result) override {
    auto c = std::dynamic_pointer_cast<TCustomActionContext>(context);
    auto info = std::dynamic_pointer_cast<TZBUserActionInfo>(c->GetActionInfo());
    auto store = c->GetPropertyStore();
    String salutation = u"(no options)";
    if (auto options = info->PrivateGetOptionsObject(u"Examples", u"Greeter Options"))
      salutation = options->Get_Properties()->GetValueByName(u"Salutation").AsString();
    auto event = info->GetScriptEvents()->Get_ActionEventsByName(u"OnGreet");
    event->Set_ParameterValues(u"Who", Variant(store->GetValueByName(u"Name").AsString()));
    const bool ran = info->PrivateExecuteScriptEvent(u"OnGreet");
    info->PrivateSendLogMessage(salutation + u", " + store->GetValueByName(u"Reply").AsString() +
                                    (ran ? u" (event ran)" : u" (event did not run)"),
                                0);
    result = ran;
  }
  void GetCanTerminate(bool& result) override { result = false; }
  void Terminate(const IDispatchPtr&) override {}
};

class TListReader : public TInterfacedObject, public virtual ICustomAction {
 public:
  void OnValidate(const IDispatchPtr&, bool& result) override { result = true; }
  void OnExecute(const IDispatchPtr& context, bool& result) override {
    auto c = std::dynamic_pointer_cast<TCustomActionContext>(context);
    auto info = std::dynamic_pointer_cast<TZBUserActionInfo>(c->GetActionInfo());
    const String name = c->GetPropertyStore()->GetValueByName(u"ListName").AsString();
    auto objects = c->GetProjectObjectService();
    IZBListPtr list = objects ? Supports<IZBList>(objects->GetRegisteredObject(name, cListObjectCategory)) : nullptr;
    result = list != nullptr;
    if (!list) {
      info->PrivateSendLogMessage(u"No list " + name, 0);
      return;
    }
    // The list's type as the type registry knows it, and the list as the design service lists it.
    const bool known = ZBListTypeRegistry()->FindListType(list->TypeName()) != nullptr;
    String text = list->TypeName() + (known ? u" (registered) " : u" (unknown type) ") + list->GetCategory() + u" " +
                  list->GetName() + u":";
    auto items = list->GetListItems();
    for (int i = 0; i < items->GetCount(); ++i) text += u" " + items->GetString(i);
    info->PrivateSendLogMessage(text, 0);
  }
  void GetCanTerminate(bool& result) override { result = false; }
  void Terminate(const IDispatchPtr&) override {}
};

// What the action's code logs through its action info object.
void Log(const IDispatchPtr& context, const String& text) {
  auto c = std::dynamic_pointer_cast<TCustomActionContext>(context);
  std::dynamic_pointer_cast<TZBUserActionInfo>(c->GetActionInfo())->PrivateSendLogMessage(text, 0);
}

class TListIterator : public TInterfacedObject, public virtual ICustomIteratorAction {
 public:
  void OnValidate(const IDispatchPtr&, bool& result) override { result = true; }
  void OnInitialiseIterator(const IDispatchPtr&, const std::shared_ptr<TIteratorItems>& items, bool& result) override {
    for (const char16_t* item : {u"a", u"b", u"c"}) items->Add(item);
    result = true;
  }
  void OnGetCurrentValue(const IDispatchPtr& context, const std::shared_ptr<TIteratorItems>& items, int iteration,
                         String& result) override {
    Log(context, u"iteration " + IntToStr(iteration));
    result = items->GetItem(iteration - 1);
  }
  void IsVariableCompulsory(const IDispatchPtr&, bool& result) override { result = true; }
};

class TEnvironmentAndMail : public TInterfacedObject, public virtual ICustomAction {
 public:
  void OnValidate(const IDispatchPtr&, bool& result) override { result = true; }
  void OnExecute(const IDispatchPtr& context, bool& result) override {
    const ICustomEnvironmentBlockPtr block = std::make_shared<TCustomEnvironmentBlock>();
    const ICustomEnvironmentBlockPrivatePtr reader = Supports<ICustomEnvironmentBlockPrivate>(block);
    const bool alteredAtFirst = reader->PrivateGetIsAltered();
    block->Clear();
    block->AddOrSet(u"GREETING", u"hello");
    block->AddOrSet(u"GONE", u"soon");
    block->RemoveVariable(u"GONE");
    // What a program would get, read back as the action that runs it reads it.
    String vars = reader->PrivateGetEnvironmentVars()->GetText();
    while (!vars.empty() && (vars.back() == u'\n' || vars.back() == u'\r')) vars.pop_back();
    Log(context, u"environment altered " + IntToStr(alteredAtFirst) + u"->" + IntToStr(reader->PrivateGetIsAltered()) +
                     u": " + vars);

    const ICustomActionMessagePtr message = std::make_shared<TZBCustomActionMessageImpl>();
    message->Set_Name(u"Ping");
    message->Set_Params(u"a=1");
    // Late-bound, as the .NET side reads it.
    Log(context, u"message " + DispatchInvoke(message, u"Get_Name", DISPATCH_METHOD).AsString() + u" " +
                     message->Get_Params());
    result = true;
  }
  void GetCanTerminate(bool& result) override { result = false; }
  void Terminate(const IDispatchPtr&) override {}
};

}  // namespace

extern "C" {

void Initialize() {}

void ZBRegister(taskelo::IPackageLoadContext*) {
  taskelo::TComActivationRegistry::RegisterFactory(u"Taskelo.Test.EventGreeter",
                                                   [] { return std::make_shared<TEventGreeter>(); });
  taskelo::TComActivationRegistry::RegisterFactory(u"Taskelo.Test.ListReader",
                                                   [] { return std::make_shared<TListReader>(); });
  taskelo::TComActivationRegistry::RegisterFactory(u"Taskelo.Test.ListIterator",
                                                   [] { return std::make_shared<TListIterator>(); });
  taskelo::TComActivationRegistry::RegisterFactory(u"Taskelo.Test.EnvironmentAndMail",
                                                   [] { return std::make_shared<TEnvironmentAndMail>(); });
}
}
