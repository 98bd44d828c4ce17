// Object classes for the COM-layer action tests, activated through a manifest.
#include "core/custom/com_based_action.h"

namespace {

using namespace taskelo;

class TGreeter : public TInterfacedObject, public virtual ICustomAction {
 public:
  void OnValidate(const IDispatchPtr&, bool& result) override { result = true; }
  void OnExecute(const IDispatchPtr& context, bool& result) override {
    Variant props = DispatchInvoke(context, u"Properties", DISPATCH_PROPERTYGET);
    String who = DispatchInvoke(props.AsObject(), u"Who", DISPATCH_PROPERTYGET).AsString();
    DispatchInvoke(context, u"SendMessage", DISPATCH_METHOD, {Variant(u"object greets " + who)});
    result = who != u"nobody";
  }
  void GetCanTerminate(bool& result) override { result = false; }
  void Terminate(const IDispatchPtr&) override {}
};

class TNotAnAction : public TInterfacedObject {};

}  // namespace

extern "C" void TaskeloCreateObject(const char16_t* progID, std::shared_ptr<taskelo::IInterface>* out) {
  String id(progID);
  if (id == u"Taskelo.Test.Greeter") *out = std::make_shared<TGreeter>();
  else if (id == u"Taskelo.Test.NotAnAction") *out = std::make_shared<TNotAnAction>();
}
