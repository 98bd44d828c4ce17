// A string list as scripts see it. TScriptStrings is the script-visible string-list object (it
// holds a TStringList); TStrings_Wrapper is the wrapper class registered for it, so a list handed
// to a script behaves like a list object: Add, IndexOf, Clear ..., Text, Count ..., and indexed
// access: obj(i) and obj.Strings(i) (the default), obj.Values(name), obj.Names(i) (read-only),
// obj.ValueFromIndex(i).
#pragma once

#include "core/base/string_list.h"
#include "core/scripting/dispatch_wrapper.h"

namespace taskelo {

class TScriptStrings : public TInterfacedObject, public virtual IMetaObject {
  TASKELO_META_CLASS(TScriptStrings, void)
 public:
  TScriptStrings() = default;
  explicit TScriptStrings(TStringList list) : FList(std::move(list)) {}
  TStringList FList;
};

class TStrings_Wrapper : public TBaseWrapper {
  TASKELO_META_CLASS(TStrings_Wrapper, TBaseWrapper)
 public:
  TStrings_Wrapper() = default;
  TStringList& List();

  int Add(const Variant& value);
  int IndexOf(const String& s);
  int IndexOfName(const String& name);
  void Clear();
  void Delete(int index);
  void Insert(int index, const String& s);
};

// Registers the wrapper class and its indexed properties; later calls do nothing.
void RegisterWrappers();

}  // namespace taskelo
