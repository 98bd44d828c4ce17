// Property editors for the design environment's object inspector, and the registry that
// tells the inspector which editor a property gets.
//
// The inspector itself is a window of the host's user interface; this library only offers
// what it needs: an editor object per (component, property) that reads and writes the value as
// text through the class metadata, says which kind of editor it is (plain text, a dialog
// button, a drop-down list of values, a class property), lists the values of a list editor
// and runs the dialog of a dialog editor. Dialogs go through the host's file-dialog function
// (TUIFunctions::SetFileDialogFunc); without a host user interface Edit reports no change.
//
// Registration follows the designer's rule: a registration names a property type, optionally
// a component class and a property name; the most recent registration that matches wins.
// The unit registers TMyClassProperty for every class-typed property and every string list
// at load time (RegisterDesignSupportPropertyEditors); the actions register the others.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "core/foundation/design/design_utils.h"
#include "core/base/export.h"
#include "core/base/interface.h"
#include "core/base/string_list.h"
#include "core/base/strings.h"

namespace taskelo {
TASKELO_API_BEGIN

class TMetaClass;
class TMetaProperty;
class TTypeInfo;

enum class TPropertyEditorKind : std::uint8_t { Text, DialogButton, ValueList, ClassProperty };

// The base of every editor: edits one property of one component.
class TPropertyEditor {
 public:
  TPropertyEditor(IInterfacePtr component, const TMetaProperty& property);
  virtual ~TPropertyEditor() = default;
  TPropertyEditor(const TPropertyEditor&) = delete;
  TPropertyEditor& operator=(const TPropertyEditor&) = delete;

  virtual TPropertyEditorKind GetKind() const { return TPropertyEditorKind::Text; }
  // The property's value as text, and back.
  virtual String GetValue() const;
  virtual void SetValue(const String& value);
  // The values a list editor offers; empty for the others.
  virtual void GetValues(TStringList& values) const;
  // Runs the editor's dialog; true when the value was changed.
  virtual bool Edit() { return false; }

  const IInterfacePtr& GetComponent() const noexcept { return FComponent; }
  const TMetaProperty& GetProperty() const noexcept { return *FProperty; }

 protected:
  IInterfacePtr FComponent;
  const TMetaProperty* FProperty;
};

// A file name chosen with an open-file dialog at the current value.
class TFileNameEdit : public TPropertyEditor {
 public:
  using TPropertyEditor::TPropertyEditor;
  TPropertyEditorKind GetKind() const override { return TPropertyEditorKind::DialogButton; }
  bool Edit() override;

 protected:
  virtual String GetDefaultExtension() const { return u"*.*"; }
  virtual String GetFilter() const { return u"All Files(*.*)"; }
  virtual String GetTitle() const { return u"Select File"; }
  virtual TFileDialogKind GetDialogKind() const { return TFileDialogKind::OpenFile; }
};

// The same with a save-file dialog.
class TSaveAsEdit : public TFileNameEdit {
 public:
  using TFileNameEdit::TFileNameEdit;

 protected:
  TFileDialogKind GetDialogKind() const override { return TFileDialogKind::SaveFile; }
};

// A folder chosen with a folder dialog, the current value preselected.
class TSelectDirectoryEditor : public TPropertyEditor {
 public:
  using TPropertyEditor::TPropertyEditor;
  TPropertyEditorKind GetKind() const override { return TPropertyEditorKind::DialogButton; }
  bool Edit() override;

 protected:
  virtual String GetTitle() const { return u"Select Directory"; }
};

// Asks the host to show the action's property pages at the page the value names.
using TZBShowActionPropertiesMethod = std::function<void(const String& pageName)>;
void SetZBShowActionPropertiesMethod(TZBShowActionPropertiesMethod method);
TZBShowActionPropertiesMethod ZBShowActionPropertiesMethod();

class TShowActionPropertiesEditor : public TPropertyEditor {
 public:
  using TPropertyEditor::TPropertyEditor;
  TPropertyEditorKind GetKind() const override { return TPropertyEditorKind::DialogButton; }
  // Calls the host's ZBShowActionPropertiesMethod with the value, when one is set; the value
  // itself does not change (false).
  bool Edit() override;
  // The value is a page name, not something to type over.
  void SetValue(const String&) override {}
  String GetPage() const { return GetValue(); }
};

// A drop-down of the updatable variables the component can see (through its IStringExpand).
class TVariablesListPropertyEditor : public TPropertyEditor {
 public:
  using TPropertyEditor::TPropertyEditor;
  TPropertyEditorKind GetKind() const override { return TPropertyEditorKind::ValueList; }
  void GetValues(TStringList& values) const override;
  // Keeps a listed name; otherwise takes the first listed name, else empty text.
  void SetValue(const String& value) override;
};

// A class-typed property: the inspector shows no value text.
class TMyClassProperty : public TPropertyEditor {
 public:
  using TPropertyEditor::TPropertyEditor;
  TPropertyEditorKind GetKind() const override { return TPropertyEditorKind::ClassProperty; }
  String GetValue() const override { return String(); }
};

using TPropertyEditorFactory =
    std::function<std::unique_ptr<TPropertyEditor>(const IInterfacePtr& component, const TMetaProperty& property)>;

// propertyType: the type the property must have; a class type also matches its descendants,
// and null stands for the root object class (every class-typed property). componentClass:
// null for any component, else the component's class or an ancestor. propertyName: empty for
// any, else compared ignoring ASCII case. Callable from any thread.
void RegisterPropertyEditor(const TTypeInfo* propertyType, const TMetaClass* componentClass, StringView propertyName,
                            TPropertyEditorFactory factory);

template <typename TEditor>
void RegisterPropertyEditor(const TTypeInfo* propertyType, const TMetaClass* componentClass,
                            StringView propertyName) {
  RegisterPropertyEditor(propertyType, componentClass, propertyName,
                         [](const IInterfacePtr& component, const TMetaProperty& property) {
                           return std::unique_ptr<TPropertyEditor>(new TEditor(component, property));
                         });
}

// The editor of the most recent matching registration; null when none matches (the
// inspector then uses its own default for the property's type).
std::unique_ptr<TPropertyEditor> CreatePropertyEditor(const IInterfacePtr& component, const TMetaProperty& property);

// The unit's own registrations, made once when the library loads; calling it again does
// nothing.
void RegisterDesignSupportPropertyEditors();

TASKELO_API_END
}  // namespace taskelo
