// What the lower layers read of an action package's definitions. The custom-action layer owns
// these definitions (it reads them from package files, edits, validates and writes them) and
// implements the interfaces; the options framework (custom option groups) and the project model
// (custom property sets) only read the operations declared here. The custom-action layer may
// add its remaining operations to these same interfaces.
#pragma once

#include <cstdint>
#include <memory>

#include "core/base/interface.h"
#include "core/base/strings.h"
#include "platform/com/property_store.h"

namespace taskelo {

// Where the values of a package's options page are stored.
enum TZBOptionsSaveLocation : std::uint8_t { olMachine, olUser };

// One property of a custom action, options page or property-set type.
class IZBUserActionPropertyDef : public virtual IInterface {
 public:
  TASKELO_INTERFACE(IZBUserActionPropertyDef)
  virtual String GetName() const = 0;
  virtual String GetDefaultValue() const = 0;
  virtual TZBUserActionPropertyType GetPropertyType() const = 0;
  // The value is stored enciphered.
  virtual bool GetEncrypted() const = 0;
};
using IZBUserActionPropertyDefPtr = std::shared_ptr<IZBUserActionPropertyDef>;

// A package's options page: its title, category, where its values live, and its properties.
class IZBUserOptionsDef : public virtual IInterface {
 public:
  TASKELO_INTERFACE(IZBUserOptionsDef)
  virtual int GetPropertyCount() const = 0;
  // Null outside 0 .. count - 1.
  virtual IZBUserActionPropertyDefPtr GetProperty(int index) const = 0;
  // The first property of that name (letter case ignored); null when none.
  virtual IZBUserActionPropertyDefPtr FindProperty(const String& name) const = 0;
  virtual String GetOptionGUID() const = 0;
  virtual String GetOptionTitle() const = 0;
  virtual String GetCategory() const = 0;
  virtual TZBOptionsSaveLocation GetOptionsLocation() const = 0;
};
using IZBUserOptionsDefPtr = std::shared_ptr<IZBUserOptionsDef>;

}  // namespace taskelo
