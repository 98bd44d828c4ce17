/*
 * Backs the environment block and the mailbox message that custom code calls by name.
 * GetIDsOfNames turns a name into 200 plus its place in a table, and Invoke switches on that
 * number, so the table order and the case labels must change together. The variables live in a
 * TEnvBlock reached through Block().
 */
#include "core/custom/custom_environment.h"

namespace taskelo {

TCustomEnvironmentBlock::TCustomEnvironmentBlock() = default;

// The field is null until the first call, so code that needs the variables must come through here.
// Even a read creates the block, which is why the field is mutable.
const std::shared_ptr<TEnvBlock>& TCustomEnvironmentBlock::Block() const {
  if (!FEnvironmentBlock) FEnvironmentBlock = std::make_shared<TEnvBlock>(TStringList());
  return FEnvironmentBlock;
}

void TCustomEnvironmentBlock::Clear() {
  FIsAltered = true;
  Block()->Clear();
}

void TCustomEnvironmentBlock::LoadCurrentEnvironmentBlock() {
  FIsAltered = true;
  Block()->LoadCurrentEnvironmentBlock();
}

void TCustomEnvironmentBlock::AddOrSet(const String& name, const String& value) {
  FIsAltered = true;
  Block()->AddOrSet(name, value);
}

void TCustomEnvironmentBlock::RemoveVariable(const String& name) {
  // Whether something was removed is found by comparing the whole text before and after. A flag
  // that is already set stays set.
  String before = Block()->GetEnvironmentBlockText();
  Block()->RemoveVariable(name);
  if (Block()->GetEnvironmentBlockText() != before) FIsAltered = true;
}

IStringsObjectPtr TCustomEnvironmentBlock::PrivateGetEnvironmentVars() {
  auto strings = CoStringsImpl::Create();
  strings->SetText(Block()->GetEnvironmentBlockText());
  return strings;
}

void TCustomEnvironmentBlock::SetEnvironment(const IStringsObjectPtr& strings) {
  // A null object leaves the variables as they are.
  if (!strings) return;
  TStringList lines;
  lines.SetText(strings->GetText());
  Block()->ApplyValues(lines);
}

int TCustomEnvironmentBlock::GetIDsOfNames(const String& name) {
  static const char16_t* const names[] = {u"Clear", u"LoadCurrentEnvironmentBlock", u"AddOrSet",
                                          u"RemoveVariable", u"PrivateGetEnvironmentVars", u"PrivateGetIsAltered"};
  // "AddOrSet" is at place 2 and gives 202. The bound must match the table's length.
  for (int i = 0; i < 6; ++i)
    if (name == names[i]) return 200 + i;
  return DISPID_UNKNOWN;
}

void TCustomEnvironmentBlock::Invoke(int dispID, TDispatchFlags, std::vector<Variant>& args, Variant& result) {
  switch (dispID) {
    case 200: Clear(); return;
    case 201: LoadCurrentEnvironmentBlock(); return;
    // A missing argument arrives as empty text, so AddOrSet("X") passes an empty value.
    case 202: AddOrSet(ArgText(args, 0), ArgText(args, 1)); return;
    case 203: RemoveVariable(ArgText(args, 0)); return;
    case 204: result = Variant(std::static_pointer_cast<IInterface>(PrivateGetEnvironmentVars())); return;
    case 205: result = Variant(FIsAltered); return;
    default: throw EOleException(DISP_E_MEMBERNOTFOUND, {});
  }
}

int TZBCustomActionMessageImpl::GetIDsOfNames(const String& name) {
  static const char16_t* const names[] = {u"Get_Name", u"Set_Name", u"Get_Params", u"Set_Params"};
  for (int i = 0; i < 4; ++i)
    if (name == names[i]) return 200 + i;
  return DISPID_UNKNOWN;
}

// Setters leave the result untouched; an unlisted ID raises.
void TZBCustomActionMessageImpl::Invoke(int dispID, TDispatchFlags, std::vector<Variant>& args, Variant& result) {
  switch (dispID) {
    case 200: result = Variant(FName); return;
    case 201: FName = ArgText(args, 0); return;
    case 202: result = Variant(FParams); return;
    case 203: FParams = ArgText(args, 0); return;
    default: throw EOleException(DISP_E_MEMBERNOTFOUND, {});
  }
}

}  // namespace taskelo
