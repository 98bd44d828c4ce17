// A reference-counted string list whose entries may carry interface references. Removing or
// deleting an entry releases its interface; interfaces are matched by identity.
#pragma once

#include <memory>

#include "core/base/export.h"
#include "core/base/interface.h"
#include "core/base/string_list.h"
#include "core/base/weak_reference.h"

namespace taskelo {
TASKELO_API_BEGIN

class IInterfacedStringList : public virtual IInterface {
 public:
  TASKELO_INTERFACE(IInterfacedStringList)
  TASKELO_INTERFACE_GUID("{754CC9FF-6781-4C31-8498-F68D53000BC2}")
  virtual int GetCount() const = 0;
  // The entry's interface is cast back from a type-erased pointer without a check, so the result
  // is right only because the entry was filled from an IInterfacePtr.
  virtual IInterfacePtr GetObject(int index) const = 0;
  virtual void SetObject(int index, IInterfacePtr obj) = 0;
  virtual String GetString(int index) const = 0;
  virtual void SetString(int index, const String& s) = 0;
  virtual TDuplicates GetDuplicates() const = 0;
  virtual void SetDuplicates(TDuplicates value) = 0;
  virtual String GetText() const = 0;
  virtual void SetText(const String& text) = 0;
  virtual int Add(const String& s) = 0;
  virtual int AddObject(const String& s, IInterfacePtr obj) = 0;
  virtual void Clear() = 0;
  virtual void Delete(int index) = 0;
  // Deletes the first entry that carries obj, its string included; later entries with the same obj
  // stay. A null or unknown obj changes nothing.
  virtual void Remove(const IInterfacePtr& obj) = 0;
  virtual void Exchange(int a, int b) = 0;
  virtual bool Find(const String& s, int& index) const = 0;
  virtual int IndexOf(const String& s) const = 0;
  virtual int IndexOfName(const String& name) const = 0;
  // Lowest index whose interface is the same object as obj, or -1. A null obj gives -1 even when
  // some entries carry no interface, so this cannot be used to look for an empty one.
  virtual int IndexOfObject(const IInterfacePtr& obj) const = 0;
  virtual void Insert(int index, const String& s) = 0;
  virtual void InsertObject(int index, const String& s, IInterfacePtr obj) = 0;
  virtual void Move(int from, int to) = 0;
  virtual void Sort() = 0;
};

// The string operations pass straight to FList; the work done here is turning interfaces into the
// list's type-erased pointers and back. This class takes no lock of its own.
class TBaseInterfacedStringList : public TInterfacedObject, public virtual IInterfacedStringList {
 public:
  // The hashed form of the platform differs only in lookup speed; both use one list here.
  explicit TBaseInterfacedStringList(bool hashed = false);

  int GetCount() const override { return FList.Count(); }
  IInterfacePtr GetObject(int index) const override;
  void SetObject(int index, IInterfacePtr obj) override;
  String GetString(int index) const override { return FList.Get(index); }
  void SetString(int index, const String& s) override { FList.Put(index, s); }
  TDuplicates GetDuplicates() const override { return FList.Duplicates(); }
  void SetDuplicates(TDuplicates value) override { FList.SetDuplicates(value); }
  String GetText() const override { return FList.Text(); }
  void SetText(const String& text) override { FList.SetText(text); }
  int Add(const String& s) override { return FList.Add(s); }
  // obj has to be an IInterfacePtr at the moment it is erased: GetObject casts the stored address
  // straight to IInterface, and a pointer to a derived interface may hold a different address
  // because IInterface is a virtual base.
  int AddObject(const String& s, IInterfacePtr obj) override { return FList.AddObject(s, std::move(obj)); }
  void Clear() override { FList.Clear(); }
  void Delete(int index) override { FList.Delete(index); }
  void Remove(const IInterfacePtr& obj) override;
  void Exchange(int a, int b) override { FList.Exchange(a, b); }
  bool Find(const String& s, int& index) const override { return FList.Find(s, index); }
  int IndexOf(const String& s) const override { return FList.IndexOf(s); }
  int IndexOfName(const String& name) const override { return FList.IndexOfName(name); }
  int IndexOfObject(const IInterfacePtr& obj) const override;
  void Insert(int index, const String& s) override { FList.Insert(index, s); }
  void InsertObject(int index, const String& s, IInterfacePtr obj) override {
    // The same rule as in AddObject applies: the erased pointer must come from an IInterfacePtr.
    FList.InsertObject(index, s, std::move(obj));
  }
  void Move(int from, int to) override { FList.Move(from, to); }
  void Sort() override { FList.Sort(); }

 private:
  TStringList FList;
};

class TInterfacedStringList : public TBaseInterfacedStringList {
 public:
  // The argument changes nothing, since the base constructor ignores it.
  TInterfacedStringList() : TBaseInterfacedStringList(false) {}
};

TASKELO_API_END
}  // namespace taskelo
