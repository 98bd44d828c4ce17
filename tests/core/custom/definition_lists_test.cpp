// The list operations of every definition that keeps a list, through the interfaces: add (unique
// names), insert before, find in any letter case, index of, remove, delete by index, exchange,
// duplicates refused with their texts, and getters by index outside the list.
#include <gtest/gtest.h>

#include <functional>

#include "core/base/text/string_utils.h"
#include "core/custom/custom_types.h"
#include "custom_fixture.h"

namespace taskelo {
namespace {

using PT = TZBUserActionPropertyType;
using Item = std::shared_ptr<void>;

template <class T>
Item Erase(const std::shared_ptr<T>& p) {
  return std::static_pointer_cast<void>(p);
}
template <class T>
std::shared_ptr<T> As(const Item& p) {
  return std::static_pointer_cast<T>(p);
}

// One list of one definition, reached through its interface's operations.
struct TListCase {
  const char* what;
  std::function<int()> count;
  std::function<Item(const String&)> add;                       // the add operation
  std::function<Item(const Item& before, const String&)> insert;  // null: the list has none
  String duplicate;  // what a refused insert (or add, for parameters) raises for "%s"
  bool addRefusesDuplicates = false;  // event parameters: add raises instead of renaming
  std::function<Item(const String&)> find;
  std::function<Item(int)> get;
  std::function<int(const Item&)> indexOf;
  std::function<void(const Item&)> remove;
  std::function<void(int)> deleteAt;
  std::function<void(const Item&, const Item&)> exchange;  // null: the list has none
  std::function<String(const Item&)> name;
  bool rangeErrors = false;  // the package's actions and property sets raise EListError instead
  bool uniqueNames = true;   // control events keep the name they are given
  String removeAbsent;       // what removing an item not in the list raises; empty: nothing happens
};

// The index of an item in a list whose interface has no IndexOf: found by walking the getter.
std::function<int(const Item&)> IndexByWalking(std::function<int()> count, std::function<Item(int)> get) {
  return [count, get](const Item& item) {
    for (int k = 0; k < count(); ++k)
      if (get(k) == item) return k;
    return -1;
  };
}

std::vector<TListCase> DefinitionListCases() {
  std::vector<TListCase> cases;
  IZBUserActionDefPtr action = std::make_shared<TZBUserActionDef>();
  IZBUserOptionsDefPtr options = std::make_shared<TZBUserOptionsDef>();
  IZBUserPropertySetDefPtr set = std::make_shared<TZBUserPropertySetDef>();
  IZBUserActionPackageDefPtr package = std::make_shared<TZBUserActionPackageDef>();
  IZBUserActionEventDefPtr event = action->AddEvent(u"OnGo");
  IZBUserActionPropertyPageDefPtr page = action->AddPropertyPage(u"Main");
  const auto propertyName = [](const Item& i) { return As<IZBUserActionPropertyDef>(i)->GetName(); };
  const String propertyExists = u"Property : %s - already exists!";

  // The property lists of an action, an options page and a property-set type.
  auto properties = [&](const char* what, auto owner) {
    TListCase c;
    c.what = what;
    c.count = [owner] { return owner->GetPropertyCount(); };
    c.add = [owner](const String& n) { return Erase(owner->AddProperty(n, PT::ptInteger, true)); };
    c.insert = [owner](const Item& before, const String& n) {
      return Erase(owner->InsertProperty(As<IZBUserActionPropertyDef>(before), n, PT::ptString, false));
    };
    c.duplicate = propertyExists;
    c.find = [owner](const String& n) { return Erase(owner->FindProperty(n)); };
    c.get = [owner](int i) { return Erase(owner->GetProperty(i)); };
    c.indexOf = [owner](const Item& i) { return owner->IndexOfProperty(As<IZBUserActionPropertyDef>(i)); };
    c.remove = [owner](const Item& i) { owner->RemoveProperty(As<IZBUserActionPropertyDef>(i)); };
    c.deleteAt = [owner](int i) { owner->DeleteProperty(i); };
    c.name = propertyName;
    return c;
  };
  cases.push_back(properties("action properties", action));
  cases.back().exchange = [action](const Item& a, const Item& b) {
    action->ExchangeProperties(As<IZBUserActionPropertyDef>(a), As<IZBUserActionPropertyDef>(b));
  };
  cases.push_back(properties("options properties", options));
  cases.back().exchange = [options](const Item& a, const Item& b) {
    options->ExchangeProperties(As<IZBUserActionPropertyDef>(a), As<IZBUserActionPropertyDef>(b));
  };
  cases.push_back(properties("property-set properties", set));

  {
    TListCase c;
    c.what = "action events";
    c.count = [action] { return action->GetEventCount(); };
    c.add = [action](const String& n) { return Erase(action->AddEvent(n)); };
    c.insert = [action](const Item& before, const String& n) {
      return Erase(action->InsertEvent(As<IZBUserActionEventDef>(before), n));
    };
    c.duplicate = u"Event : %s - already exists!";
    c.find = [action](const String& n) { return Erase(action->FindEvent(n)); };
    c.get = [action](int i) { return Erase(action->GetEvent(i)); };
    c.indexOf = [action](const Item& i) { return action->IndexOfEvent(As<IZBUserActionEventDef>(i)); };
    c.remove = [action](const Item& i) { action->RemoveEvent(As<IZBUserActionEventDef>(i)); };
    c.deleteAt = [action](int i) { action->DeleteEvent(i); };
    c.exchange = [action](const Item& a, const Item& b) {
      action->ExchangeEvents(As<IZBUserActionEventDef>(a), As<IZBUserActionEventDef>(b));
    };
    c.name = [](const Item& i) { return As<IZBUserActionEventDef>(i)->GetName(); };
    cases.push_back(c);
  }
  {
    TListCase c;
    c.what = "action property pages";
    c.count = [action] { return action->GetPropertyPageCount(); };
    c.add = [action](const String& n) { return Erase(action->AddPropertyPage(n)); };
    c.find = [action](const String& n) { return Erase(action->FindPropertyPage(n)); };
    c.get = [action](int i) { return Erase(action->GetPropertyPage(i)); };
    c.indexOf = IndexByWalking(c.count, c.get);
    c.remove = [action](const Item& i) { action->RemovePropertyPage(As<IZBUserActionPropertyPageDef>(i)); };
    c.deleteAt = [action](int i) { action->DeletePropertyPage(i); };
    c.exchange = [action](const Item& a, const Item& b) {
      action->ExchangePropertyPages(As<IZBUserActionPropertyPageDef>(a), As<IZBUserActionPropertyPageDef>(b));
    };
    c.name = [](const Item& i) { return As<IZBUserActionPropertyPageDef>(i)->GetName(); };
    cases.push_back(c);
  }
  {
    TListCase c;
    c.what = "option pages";
    c.count = [options] { return options->GetOptionPageCount(); };
    c.add = [options](const String& n) { return Erase(options->AddOptionPage(n)); };
    c.find = [options](const String& n) { return Erase(options->FindOptionPage(n)); };
    c.get = [options](int i) { return Erase(options->GetOptionPage(i)); };
    c.indexOf = IndexByWalking(c.count, c.get);
    c.remove = [options](const Item& i) { options->RemoveOptionPage(As<IZBUserPropPageWithScriptDef>(i)); };
    c.deleteAt = [options](int i) { options->DeleteOptionPage(i); };
    c.exchange = [options](const Item& a, const Item& b) {
      options->ExchangeOptionPages(As<IZBUserPropPageWithScriptDef>(a), As<IZBUserPropPageWithScriptDef>(b));
    };
    c.name = [](const Item& i) { return As<IZBUserPropPageWithScriptDef>(i)->GetName(); };
    cases.push_back(c);
  }
  {
    TListCase c;
    c.what = "event parameters";
    c.count = [event] { return event->GetParameterCount(); };
    c.add = [event](const String& n) { return Erase(event->AddParameter(n, ptInOut)); };
    c.insert = [event](const Item& before, const String& n) {
      return Erase(event->InsertParameter(As<IZBUserActionScriptParamDef>(before), n, ptIn));
    };
    c.duplicate = u"Parameter : %s - already exists!";
    c.addRefusesDuplicates = true;
    c.find = [event](const String& n) { return Erase(event->FindParameter(n)); };
    c.get = [event](int i) { return Erase(event->GetParameter(i)); };
    c.indexOf = [event](const Item& i) { return event->IndexOfParameter(As<IZBUserActionScriptParamDef>(i)); };
    c.remove = [event](const Item& i) { event->RemoveParameter(As<IZBUserActionScriptParamDef>(i)); };
    c.deleteAt = [event](int i) { event->DeleteParameter(i); };
    c.name = [](const Item& i) { return As<IZBUserActionScriptParamDef>(i)->GetName(); };
    cases.push_back(c);
  }
  {
    TListCase c;
    c.what = "control events (found by event name)";
    c.uniqueNames = false;
    c.count = [page] { return page->GetControlEventCount(); };
    c.add = [page](const String& n) { return Erase(page->AddControlEvent(u"Button", n, u"Sender")); };
    c.find = [page](const String& n) { return Erase(page->FindControlEvent(n)); };
    c.get = [page](int i) { return Erase(page->GetControlEvent(i)); };
    c.indexOf = IndexByWalking(c.count, c.get);
    c.remove = [page](const Item& i) { page->RemoveControlEvent(As<IZBUserActionControlEventDef>(i)); };
    c.deleteAt = [page](int i) { page->DeleteControlEvent(i); };
    c.name = [](const Item& i) { return As<IZBUserActionControlEventDef>(i)->GetName(); };
    cases.push_back(c);
  }
  {
    TListCase c;
    c.what = "package shared pages";
    c.removeAbsent = u"Unable to delete shared property page";
    c.count = [package] { return package->GetPropertyPageCount(); };
    c.add = [package](const String& n) { return Erase(package->AddPropertyPage(n)); };
    c.find = [package](const String& n) { return Erase(package->FindPropertyPage(n)); };
    c.get = [package](int i) { return Erase(package->GetPropertyPage(i)); };
    c.indexOf = IndexByWalking(c.count, c.get);
    c.remove = [package](const Item& i) { package->RemovePropertyPage(As<IZBUserPropPageWithScriptDef>(i)); };
    c.deleteAt = [package](int i) { package->DeletePropertyPage(i); };
    c.name = [](const Item& i) { return As<IZBUserPropPageWithScriptDef>(i)->GetName(); };
    cases.push_back(c);
  }
  {
    TListCase c;
    c.what = "package actions";
    c.rangeErrors = true;
    c.removeAbsent = u"List index out of bounds (-1)";
    c.count = [package] { return package->GetActionCount(); };
    c.add = [package](const String& n) { return Erase(package->AddAction(n)); };
    c.find = [package](const String& n) { return Erase(package->FindAction(n)); };
    c.get = [package](int i) { return Erase(package->GetAction(i)); };
    c.indexOf = IndexByWalking(c.count, c.get);
    c.remove = [package](const Item& i) { package->RemoveAction(As<IZBUserActionDef>(i)); };
    c.deleteAt = [package](int i) { package->DeleteAction(i); };
    c.exchange = [package](const Item& a, const Item& b) {
      package->ExchangeActions(As<IZBUserActionDef>(a), As<IZBUserActionDef>(b));
    };
    c.name = [](const Item& i) { return As<IZBUserActionDef>(i)->GetActionName(); };
    cases.push_back(c);
  }
  {
    TListCase c;
    c.what = "package property sets";
    c.rangeErrors = true;
    c.removeAbsent = u"List index out of bounds (-1)";
    c.count = [package] { return package->GetPropertySetCount(); };
    c.add = [package](const String& n) { return Erase(package->AddPropertySet(n)); };
    c.find = [package](const String& n) { return Erase(package->FindPropertySet(n)); };
    c.get = [package](int i) { return Erase(package->GetPropertySet(i)); };
    c.indexOf = IndexByWalking(c.count, c.get);
    c.remove = [package](const Item& i) { package->RemovePropertySet(As<IZBUserPropertySetDef>(i)); };
    c.deleteAt = [package](int i) { package->DeletePropertySet(i); };
    c.name = [](const Item& i) { return As<IZBUserPropertySetDef>(i)->GetTypeName(); };
    cases.push_back(c);
  }
  return cases;
}

String RaisedBy(const std::function<void()>& f) {
  try {
    f();
  } catch (const Exception& e) {
    return e.Message();
  }
  return u"(nothing raised)";
}

TEST(DefinitionLists, EveryListKeepsTheListRules) {
  for (auto& c : DefinitionListCases()) {
    SCOPED_TRACE(c.what);
    const int base = c.count();  // an action's event list, say, may hold one already
    std::vector<String> names;
    for (int i = 0; i < c.count(); ++i) names.push_back(c.name(c.get(i)));

    // Add: a taken name gets the first free number; letter case does not make a name free.
    Item path = c.add(u"Path");
    EXPECT_EQ(c.name(path), u"Path");
    if (c.addRefusesDuplicates) {
      EXPECT_EQ(RaisedBy([&] { c.add(u"PATH"); }), StringReplace(c.duplicate, u"%s", u"PATH", rfReplaceAll));
      c.add(u"Path1");
      c.add(u"Path2");
    } else if (c.uniqueNames) {
      EXPECT_EQ(c.name(c.add(u"path")), u"path1");
      EXPECT_EQ(c.name(c.add(u"Path")), u"Path2");
    } else {
      c.add(u"Path1");
      c.add(u"Path2");
    }
    ASSERT_EQ(c.count(), base + 3);
    Item first = c.get(base), second = c.get(base + 1), last = c.get(base + 2);

    // Find in any letter case gives the first of that name; an unknown name gives null.
    EXPECT_EQ(c.find(u"pATH"), path);
    EXPECT_EQ(c.find(u"PATH1"), second);
    EXPECT_EQ(c.find(u"Nowhere"), nullptr);
    EXPECT_EQ(c.indexOf(last), base + 2);

    // Getters by index outside the list.
    if (c.rangeErrors) {
      EXPECT_THROW(c.get(-1), EListError);
      EXPECT_THROW(c.get(c.count()), EListError);
    } else {
      EXPECT_EQ(c.get(-1), nullptr);
      EXPECT_EQ(c.get(c.count()), nullptr);
    }

    // Insert before an item, at the end when that one is not in the list; a taken name refused.
    if (c.insert) {
      Item mid = c.insert(second, u"Mid");
      EXPECT_EQ(c.indexOf(mid), base + 1);
      EXPECT_EQ(c.indexOf(second), base + 2);
      Item end = c.insert(nullptr, u"End");
      EXPECT_EQ(c.indexOf(end), c.count() - 1);
      const int before = c.count();
      EXPECT_EQ(RaisedBy([&] { c.insert(first, u"mid"); }), StringReplace(c.duplicate, u"%s", u"mid", rfReplaceAll));
      EXPECT_EQ(c.count(), before);
      c.remove(mid);
      c.remove(end);
    }

    // Exchange swaps two items' places; an item of another list is refused, nothing moves.
    if (c.exchange) {
      c.exchange(first, last);
      EXPECT_EQ(c.indexOf(first), base + 2);
      EXPECT_EQ(c.indexOf(last), base);
      c.exchange(first, last);
      EXPECT_THROW(c.exchange(first, Item(std::make_shared<int>(0))), EListError);
      EXPECT_EQ(c.indexOf(first), base);
    }

    // Delete by index outside the list: ignored (or the list's range error), nothing lost.
    if (c.rangeErrors) {
      EXPECT_THROW(c.deleteAt(c.count()), EListError);
      EXPECT_THROW(c.deleteAt(-1), EListError);
    } else {
      c.deleteAt(c.count());
      c.deleteAt(-1);
    }
    EXPECT_EQ(c.count(), base + 3);

    // Delete by index and remove by reference.
    c.deleteAt(base);
    EXPECT_EQ(c.find(u"Path"), nullptr);
    EXPECT_EQ(c.indexOf(second), base);
    c.remove(last);
    EXPECT_EQ(c.indexOf(last), -1);
    EXPECT_EQ(c.count(), base + 1);
    if (c.removeAbsent.empty())
      c.remove(last);  // no longer there: nothing happens
    else
      EXPECT_EQ(RaisedBy([&] { c.remove(last); }), c.removeAbsent);
    EXPECT_EQ(c.count(), base + 1);
    c.remove(second);
    ASSERT_EQ(c.count(), base);
    for (int i = 0; i < base; ++i) EXPECT_EQ(c.name(c.get(i)), names[static_cast<std::size_t>(i)]);
  }
}

// Moving a parameter checks both ends before it changes the list, so a bad move loses nothing.
TEST(DefinitionLists, MovingAnEventParameter) {
  IZBUserActionEventDefPtr event = std::make_shared<TZBUserActionEventDef>();
  auto a = event->AddParameter(u"A", ptIn);
  auto b = event->AddParameter(u"B", ptIn);
  auto c = event->AddParameter(u"C", ptInOut);
  event->MoveParameter(a, 2);
  EXPECT_EQ(event->IndexOfParameter(a), 2);
  EXPECT_EQ(event->GetParameter(0), b);
  event->MoveParameter(a, 0);
  EXPECT_EQ(event->GetParameter(0), a);
  EXPECT_THROW(event->MoveParameter(a, 3), EListError);
  EXPECT_THROW(event->MoveParameter(std::make_shared<TZBUserActionScriptParamDef>(u"X", ptIn), 0), EListError);
  ASSERT_EQ(event->GetParameterCount(), 3);
  EXPECT_EQ(event->GetParameter(2), c);
  event->ClearParameters();
  EXPECT_EQ(event->GetParameterCount(), 0);
}

// A definition handed in from outside (a host or plug-in) may be null: the list refuses it, so
// its finds and checks never meet an empty item.
TEST(DefinitionLists, AnEmptyDefinitionIsRefused) {
  IZBUserActionPackageDefPtr package = std::make_shared<TZBUserActionPackageDef>();
  auto action = package->AddAction(u"A");
  auto set = package->AddPropertySet(u"S");
  auto options = package->GetOptions();
  EXPECT_THROW(action->AddPropertyDef(nullptr), EArgumentException);
  EXPECT_THROW(set->AddPropertyDef(nullptr), EArgumentException);
  EXPECT_THROW(options->AddPropertyDef(nullptr), EArgumentException);
  EXPECT_EQ(action->GetPropertyCount(), 0);
  EXPECT_EQ(set->GetPropertyCount(), 0);
  EXPECT_EQ(options->GetPropertyCount(), 0);
  EXPECT_EQ(set->FindProperty(u"x"), nullptr);
}

// The shared-page rules of the package: removing a page that is not the package's raises, and
// an action's proxy stands for the package's page of its name until the proxies are resolved.
TEST(DefinitionLists, SharedPagesAndTheirProxies) {
  IZBUserActionPackageDefPtr package = std::make_shared<TZBUserActionPackageDef>();
  auto shared = package->AddPropertyPage(u"Common");
  EXPECT_EQ(RaisedBy([&] { package->RemovePropertyPage(std::make_shared<TZBUserActionPropertyPageWithScriptDef>()); }),
            u"Unable to delete shared property page");
  EXPECT_EQ(package->GetPropertyPageCount(), 1);
  IZBUserActionDefPtr action = package->AddAction(u"Act");
  auto proxy = action->AddSharedPageProxy(u"COMMON");
  auto orphan = action->AddSharedPageProxy(u"Gone");
  EXPECT_TRUE(proxy->IsProxy());
  EXPECT_TRUE(Supports<IZBUserActionPropertyPageProxyDef>(proxy));
  EXPECT_EQ(proxy->GetScriptLanguage(), u"VBScript");
  EXPECT_EQ(proxy->GetReadDataScript(), nullptr);
  EXPECT_EQ(proxy->AddControlEvent(u"b", u"OnClick", u""), nullptr);
  EXPECT_EQ(proxy->GetControlEventCount(), 0);
  action->ResolveSharedPageProxies(*package);
  EXPECT_EQ(action->GetPropertyPage(0), IZBUserActionPropertyPageDefPtr(shared));
  EXPECT_EQ(action->GetPropertyPage(1), IZBUserActionPropertyPageDefPtr(orphan));  // no page of its name
  package->DeletePropertyPage(5);  // outside: ignored
  package->RemovePropertyPage(shared);
  EXPECT_EQ(package->GetPropertyPageCount(), 0);
}

}  // namespace
}  // namespace taskelo
