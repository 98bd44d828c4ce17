// Strings objects: our own stand-in for the action-context server's list of texts, which custom
// action code, iterators and property sets (their excluded names) exchange with the core.
//
// Lookups (IndexOf) ignore ASCII letter case, as names in this system do. Text is the items
// joined by CR LF; setting it splits at CR LF, CR or LF. Not locked: the owner serialises use.
//
// Scripts reach it late-bound (IDispatch): "Count", "Item", "Add", "IndexOf", "Text" (read and
// assign), "Clear".
#pragma once

#include <memory>

#include "core/base/export.h"
#include "core/base/interface.h"
#include "core/base/strings.h"

namespace taskelo {
TASKELO_API_BEGIN

class IStringsObject : public virtual IInterface {
 public:
  TASKELO_INTERFACE(IStringsObject)
  // Appends the text; returns its index.
  virtual int Add(const String& value) = 0;
  // The first index of the text (ASCII case ignored); -1 when absent.
  virtual int IndexOf(const String& value) const = 0;
  virtual int GetCount() const = 0;
  // Raises EListError "List index out of bounds (n)" outside 0 .. count - 1.
  virtual String GetItem(int index) const = 0;
  virtual String GetText() const = 0;
  virtual void SetText(const String& value) = 0;
  virtual void Clear() = 0;
};
using IStringsObjectPtr = std::shared_ptr<IStringsObject>;

class IStringsObjectEx : public virtual IStringsObject {
 public:
  TASKELO_INTERFACE(IStringsObjectEx)
  TASKELO_INTERFACE_GUID("{71224A19-151F-4297-AF45-460CB479E5DB}")
  // Replaces the items with the lines of the text file (its encoding detected from its
  // byte-order mark, UTF-8 otherwise). Raises the file's open error; the items stay then.
  virtual void LoadFromFile(const String& fileName) = 0;
};
using IStringsObjectExPtr = std::shared_ptr<IStringsObjectEx>;

class CoStringsImpl {
 public:
  CoStringsImpl() = delete;
  // A new, empty strings object; it also offers IStringsObjectEx and IDispatch.
  static IStringsObjectPtr Create();
};

TASKELO_API_END
}  // namespace taskelo
