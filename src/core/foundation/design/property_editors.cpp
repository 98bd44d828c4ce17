/*
 * Provides editors for properties of a component: they read and write the value as text and may
 * open a dialog for it. CreatePropertyEditor picks the editor from a registry, searching from the
 * newest registration to the oldest for one that fits the property's type, the component's class
 * and the property's name. The registry and the host's show-properties method are process-wide,
 * each behind its own mutex. Neither lock is held while a factory or that method runs, so both may
 * call back into this code.
 */
#include "core/foundation/design/property_editors.h"

#include <mutex>
#include <vector>

#include "core/foundation/metadata/class_info.h"
#include "core/foundation/services/string_expand.h"
#include "core/base/type_info.h"
#include "core/base/io/path.h"

namespace taskelo {

// --- TPropertyEditor ---

TPropertyEditor::TPropertyEditor(IInterfacePtr component, const TMetaProperty& property)
    : FComponent(std::move(component)), FProperty(&property) {}

// An editor without a component reads as empty text, and SetValue then does nothing.
String TPropertyEditor::GetValue() const { return FComponent ? FProperty->GetAsText(*FComponent) : String(); }

void TPropertyEditor::SetValue(const String& value) {
  if (FComponent) FProperty->SetAsText(*FComponent, value);
}

void TPropertyEditor::GetValues(TStringList& values) const { values.Clear(); }

// --- Dialog editors ---

bool TFileNameEdit::Edit() {
  const String current = GetValue();
  TFileDialogRequest request;
  request.Kind = GetDialogKind();
  request.DefaultExt = GetDefaultExtension();
  request.Filter = GetFilter();
  request.Title = GetTitle();
  // The stored text is used as it stands, without expansion, unlike in
  // TUIFunctions::BrowseForFile.
  request.InitialDir = ExtractFileDir(current);
  request.FileName = current;
  TFileDialogResult result;
  // A cancelled dialog leaves the property as it was.
  if (!TUIFunctions::Execute(request, result)) return false;
  SetValue(result.FileName);
  return true;
}

bool TSelectDirectoryEditor::Edit() {
  const String current = GetValue();
  TFileDialogRequest request;
  request.Kind = TFileDialogKind::SelectFolder;
  request.Title = GetTitle();
  request.FileName = current;
  request.InitialDir = current;
  TFileDialogResult result;
  if (!TUIFunctions::Execute(request, result)) return false;
  SetValue(result.FileName);
  return true;
}

namespace {

std::mutex& ShowPropertiesLock() {
  static std::mutex lock;
  return lock;
}

TZBShowActionPropertiesMethod& ShowPropertiesSlot() {
  static TZBShowActionPropertiesMethod method;
  return method;
}

}  // namespace

void SetZBShowActionPropertiesMethod(TZBShowActionPropertiesMethod method) {
  std::lock_guard<std::mutex> guard(ShowPropertiesLock());
  ShowPropertiesSlot() = std::move(method);
}

TZBShowActionPropertiesMethod ZBShowActionPropertiesMethod() {
  std::lock_guard<std::mutex> guard(ShowPropertiesLock());
  return ShowPropertiesSlot();
}

bool TShowActionPropertiesEditor::Edit() {
  if (const TZBShowActionPropertiesMethod method = ZBShowActionPropertiesMethod()) method(GetPage());
  // The other dialog editors answer true after writing a value; this one writes none, so the
  // answer is false whether or not a method is installed.
  return false;
}

// --- Value list ---

void TVariablesListPropertyEditor::GetValues(TStringList& values) const {
  values.Clear();
  // A component that cannot expand strings offers an empty list.
  if (const auto expander = Supports<IStringExpand>(FComponent))
    expander->GetVariablesList(values, true, TVariableScopes(), false, TVariableTypes());
}

void TVariablesListPropertyEditor::SetValue(const String& value) {
  TStringList names;
  GetValues(names);
  String chosen;
  // Only listed names are accepted. With A and B in the list, "B" is kept and "X" becomes "A";
  // with an empty list the property is set to empty text.
  if (names.IndexOf(value) >= 0) chosen = value;
  else if (names.Count() > 0) chosen = names[0];
  // The qualified call reaches the base version; an unqualified one would call this override again
  // without end.
  TPropertyEditor::SetValue(chosen);
}

// --- Registry ---

namespace {

struct TRegistration {
  const TTypeInfo* propertyType;
  const TMetaClass* componentClass;
  String propertyName;
  TPropertyEditorFactory factory;
};

struct TRegistry {
  std::mutex lock;
  std::vector<TRegistration> entries;  // in registration order
};

TRegistry& Registry() {
  static TRegistry registry;
  return registry;
}

bool TypeMatches(const TTypeInfo* wanted, const TTypeInfo& actual) {
  // A null type in a registration stands for every class type and matches no other kind.
  if (wanted == nullptr) return actual.Kind == TTypeKind::tkClass;
  if (wanted == &actual) return true;
  // An editor registered for a class also serves properties whose type is a descendant of it.
  return wanted->Kind == TTypeKind::tkClass && wanted->ClassType != nullptr && actual.ClassType != nullptr &&
         actual.ClassType->InheritsFrom(*wanted->ClassType);
}

}  // namespace

void RegisterPropertyEditor(const TTypeInfo* propertyType, const TMetaClass* componentClass, StringView propertyName,
                            TPropertyEditorFactory factory) {
  TRegistry& registry = Registry();
  std::lock_guard<std::mutex> guard(registry.lock);
  registry.entries.push_back({propertyType, componentClass, String(propertyName), std::move(factory)});
}

std::unique_ptr<TPropertyEditor> CreatePropertyEditor(const IInterfacePtr& component, const TMetaProperty& property) {
  // Null for a component without metadata, which then matches only registrations that name no
  // component class.
  const TMetaClass* componentClass = FindMetaClassOf(component.get());
  TPropertyEditorFactory factory;
  {
    TRegistry& registry = Registry();
    std::lock_guard<std::mutex> guard(registry.lock);
    // Going backwards lets a later registration win over an earlier one that also fits, so a
    // general editor can be registered first and overridden by more specific ones.
    for (auto it = registry.entries.rbegin(); it != registry.entries.rend(); ++it) {
      if (!TypeMatches(it->propertyType, property.PropType())) continue;
      if (it->componentClass &&
          (componentClass == nullptr || !componentClass->InheritsFrom(*it->componentClass)))
        continue;
      // An empty name in the registration fits any property.
      if (!it->propertyName.empty() && !SameText(it->propertyName, property.Name())) continue;
      // Copied so that the factory runs after the lock is released; one that registers editors
      // itself would otherwise block on it.
      factory = it->factory;
      break;
    }
  }
  return factory ? factory(component, property) : nullptr;
}

void RegisterDesignSupportPropertyEditors() {
  static std::once_flag once;
  // This runs at load and may be called again; without the once flag, each call would append the
  // same entries, and these would then win over editors registered in between.
  std::call_once(once, [] {
    RegisterPropertyEditor<TMyClassProperty>(nullptr, nullptr, {});
    RegisterPropertyEditor<TMyClassProperty>(&TypeInfoOf<TStringList>(), nullptr, {});
  });
}

namespace {
// The unit's initialisation: the class-property editor is there before any action registers
// its own editors.
struct TLoadTimeRegistration {
  // Registry() builds its object on first use, so this constructor can rely on it during static
  // initialisation.
  TLoadTimeRegistration() { RegisterDesignSupportPropertyEditors(); }
} g_load_time_registration;
}  // namespace

}  // namespace taskelo
