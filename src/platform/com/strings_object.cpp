/*
 * Keeps an ordered list of texts and offers it through typed methods and, by member name, to
 * scripts. A late-bound call turns the name into an id with GetIDsOfNames; Invoke then runs the
 * typed method for that id, so both routes share one vector and the same checks. Whole-text access
 * and file loading go through TStringList, which does the joining and splitting.
 */
#include "platform/com/strings_object.h"

#include <vector>

#include "core/base/exceptions.h"
#include "core/base/format.h"
#include "core/base/string_list.h"
#include "core/base/io/files.h"
#include "core/base/weak_reference.h"
#include "platform/com/dispatch.h"

namespace taskelo {

namespace {

class TStringsObject : public TInterfacedObject, public virtual IStringsObjectEx, public virtual IDispatch {
 public:
  int Add(const String& value) override {
    FItems.push_back(value);
    return static_cast<int>(FItems.size()) - 1;
  }
  int IndexOf(const String& value) const override {
    for (std::size_t i = 0; i < FItems.size(); ++i)
      if (SameText(FItems[i], value)) return static_cast<int>(i);
    return -1;
  }
  int GetCount() const override { return static_cast<int>(FItems.size()); }
  String GetItem(int index) const override {
    // Checked before the cast to size_t, which would turn -1 into a huge index.
    if (index < 0 || index >= GetCount()) throw EListError(Format(u"List index out of bounds (%d)", {index}));
    return FItems[static_cast<std::size_t>(index)];
  }
  String GetText() const override {
    TStringList list;
    for (const auto& s : FItems) list.Add(s);
    return list.Text();
  }
  void SetText(const String& value) override {
    TStringList list;
    list.SetText(value);
    FItems = list.ToVector();
  }
  void Clear() override { FItems.clear(); }
  void LoadFromFile(const String& fileName) override { SetText(TFileReader::LoadFromFile(fileName)); }

  // The ids follow the order of kNames, as GetIDsOfNames returns the position plus one: "Add" at
  // position 2 gives 3, which is idAdd. A new member needs a place in both lists, a higher loop
  // bound and a case in Invoke.
  enum { idCount = 1, idItem, idAdd, idIndexOf, idText, idClear };
  int GetIDsOfNames(const String& name) override {
    static const char16_t* const kNames[] = {u"Count", u"Item", u"Add", u"IndexOf", u"Text", u"Clear"};
    for (int i = 0; i < 6; ++i)
      if (SameText(name, kNames[i])) return i + 1;
    return DISPID_UNKNOWN;
  }
  void Invoke(int dispID, TDispatchFlags flags, std::vector<Variant>& args, Variant& result) override {
    // Evaluated only by the members that call it, so Count and Clear run without arguments.
    auto arg = [&]() -> const Variant& {
      if (args.empty()) throw EArgumentException(u"Missing argument of a strings object member");
      return args.back();
    };
    switch (dispID) {
      case idCount: result = Variant(std::int32_t{GetCount()}); return;
      case idItem: result = Variant(GetItem(arg().AsInteger())); return;
      case idAdd: result = Variant(std::int32_t{Add(arg().AsString())}); return;
      case idIndexOf: result = Variant(std::int32_t{IndexOf(arg().AsString())}); return;
      // One id serves reading and assigning; the put flag decides, and an assignment leaves result
      // untouched.
      case idText:
        if (flags & DISPATCH_PROPERTYPUT)
          SetText(arg().AsString());
        else
          result = Variant(GetText());
        return;
      case idClear: Clear(); return;
      default: throw EVariantError(u"Member " + IntToStr(dispID) + u" not supported by the strings object");
    }
  }

 private:
  std::vector<String> FItems;
};

}  // namespace

IStringsObjectPtr CoStringsImpl::Create() { return std::make_shared<TStringsObject>(); }

}  // namespace taskelo
