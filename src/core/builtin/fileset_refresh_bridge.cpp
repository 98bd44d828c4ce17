// This unit must not include the action framework's headers (see the header).
#include "core/builtin/fileset_refresh_bridge.h"

#include "core/base/weak_reference.h"
#include "core/project/action_internal.h"
#include "core/project/fileset_interfaces.h"

namespace taskelo {

namespace {

// Wraps plain callbacks as the narrow action view that the project model's file sets expect. Each
// override forwards to one callback.
class TFileSetActionView : public TInterfacedObject, public virtual IZBActionInternal {
 public:
  explicit TFileSetActionView(const TFileSetActionCallbacks& callbacks) : FCallbacks(callbacks) {}
  bool TryExpandExpression(const String& name, const String& text, String& result, bool failIfEmpty) override {
    // The callback takes failIfEmpty before result, the reverse of this method's order.
    return FCallbacks.Expand(name, text, failIfEmpty, result);
  }
  void SendMessage(const String& text, TStatusTag level) override { FCallbacks.Send(text, level); }
  bool IsStopSignalled() const override { return FCallbacks.Stopped(); }
  Variant GetVariableValue(const String& name) override { return FCallbacks.Value(name); }

 private:
  // Held by reference, not copied: the caller's callbacks must outlive every use of the view.
  const TFileSetActionCallbacks& FCallbacks;
};

}  // namespace

void RefreshFileSetFor(IZBFileSet& set, const TFileSetActionCallbacks& action) {
  set.RefreshFileSet(std::make_shared<TFileSetActionView>(action));
}

}  // namespace taskelo
