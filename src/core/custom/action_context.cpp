#include "core/custom/action_context.h"

#include "core/actions/action.h"
#include "core/custom/base_user_action.h"
#include "core/custom/user_action_info.h"

namespace taskelo {

namespace {
const char16_t* const kMembers[] = {u"Properties",       u"Action",      u"SendMessage",
                                    u"AddError",         u"ExpandExpression", u"SetVariable", u"ActionInfo"};
}

TCustomActionContext::TCustomActionContext(TZBAction* action, IPropertyStorePtr properties,
                                           IZBActionValidationErrorPtr validation)
    : FAction(action), FProperties(std::move(properties)), FValidation(std::move(validation)) {
  if (auto* user = dynamic_cast<TZBBaseUserAction*>(action)) FActionInfo = std::make_shared<TZBUserActionInfo>(user, FProperties);
}

int TCustomActionContext::GetIDsOfNames(const String& name) {
  for (int i = 0; i < 7; ++i)
    if (SameText(name, kMembers[i])) return 201 + i;
  return DISPID_UNKNOWN;
}

void TCustomActionContext::Reset() {
  std::lock_guard<std::mutex> g(FLock);
  FAction = nullptr;
  FProperties.reset();
  FValidation.reset();
  if (FActionInfo) FActionInfo->Reset();
  FActionInfo.reset();
}

void TCustomActionContext::Invoke(int dispID, TDispatchFlags, std::vector<Variant>& args, Variant& result) {
  std::lock_guard<std::mutex> g(FLock);
  if (!FAction) throw Exception(u"The action context is no longer valid");
  auto arg = [&](std::size_t i) -> String { return i < args.size() ? args[i].AsString() : String(); };
  switch (dispID) {
    case 201: result = Variant(std::static_pointer_cast<IInterface>(FProperties)); return;
    case 202: result = Variant(FAction->GetActionName()); return;
    case 203: {
      int level = args.size() > 1 ? args[1].AsInteger() : 0;
      if (level < 0 || level > 4) level = 0;
      FAction->SendMessage(arg(0), static_cast<TStatusTag>(level));
      return;
    }
    case 204:
      if (FValidation) FValidation->AddError(arg(0), arg(1), nullptr);
      return;
    case 205: result = Variant(FAction->ExpandExpression(arg(0), true)); return;
    case 206:
      if (args.size() < 2) throw Exception(u"SetVariable needs a name and a value");
      FAction->SetVariable(arg(0), args[1]);
      return;
    case 207: result = FActionInfo ? Variant(std::static_pointer_cast<IInterface>(FActionInfo)) : Variant::Null(); return;
    default: throw Exception(u"Unknown member of the action context: " + IntToStr(dispID));
  }
}

}  // namespace taskelo

namespace taskelo {

namespace {
const char16_t* const kItemMembers[] = {u"Add", u"Count", u"Item", u"Clear", u"Text"};
}

int TIteratorItems::GetIDsOfNames(const String& name) {
  for (int i = 0; i < 5; ++i)
    if (SameText(name, kItemMembers[i])) return 201 + i;
  return DISPID_UNKNOWN;
}

TDispMemberKind TIteratorItems::GetMemberKind(int dispID) {
  return dispID == 202 || dispID == 205 ? TDispMemberKind::Property : TDispMemberKind::Method;
}

int TIteratorItems::GetCount() {
  std::lock_guard<std::mutex> g(FLock);
  return static_cast<int>(FItems.size());
}

String TIteratorItems::GetItem(int index) {
  std::lock_guard<std::mutex> g(FLock);
  if (index < 0 || index >= static_cast<int>(FItems.size()))
    throw EListError(u"List index out of bounds (" + IntToStr(index) + u")");
  return FItems[static_cast<std::size_t>(index)];
}

void TIteratorItems::Invoke(int dispID, TDispatchFlags, std::vector<Variant>& args, Variant& result) {
  switch (dispID) {
    case 201: {
      std::lock_guard<std::mutex> g(FLock);
      FItems.push_back(args.empty() ? String() : args[0].AsString());
      result = Variant(static_cast<std::int32_t>(FItems.size() - 1));
      return;
    }
    case 202: result = Variant(static_cast<std::int32_t>(GetCount())); return;
    case 203: result = Variant(GetItem(args.empty() ? -1 : args[0].AsInteger())); return;
    case 204: {
      std::lock_guard<std::mutex> g(FLock);
      FItems.clear();
      return;
    }
    case 205: {
      std::lock_guard<std::mutex> g(FLock);
      String text;
      for (const auto& s : FItems) text += s + u"\r\n";
      result = Variant(text);
      return;
    }
    default: throw Exception(u"Unknown member of the iterator list: " + IntToStr(dispID));
  }
}

}  // namespace taskelo
