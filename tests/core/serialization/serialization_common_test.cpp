/*
 * Tests the behaviour that serializable objects share: IDs, the link to the root object, and the
 * cached property list that GetObjectTypeInfo returns. The cache tests compare addresses as well
 * as contents, because it matters whether two objects share an entry, share only the list inside
 * it, or share nothing. Two tests use threads to make first-time creation and cache filling
 * overlap. The last two change global settings, the file encoding and the class-not-found hook,
 * and must reset them before they end.
 */
#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

#include "core/foundation/metadata/class_info.h"
#include "core/serialization/serialization_common.h"
#include "core/base/io/encoding.h"
#include "serialization_test_classes.h"

namespace taskelo {
namespace {

// Keeps the order of the range, so comparing the result checks the order of the properties and not
// just which ones are there.
std::vector<String> Names(TPropertyRange props) {
  std::vector<String> out;
  for (const TMetaProperty* p : props) out.push_back(p->Name());
  return out;
}

TEST(SerializableObject, FreshIDsAreBracedGuidsAndUnique) {
  auto a = std::make_shared<TSerTestNode>();
  auto b = std::make_shared<TSerTestNode>();
  EXPECT_EQ(a->GetObjectID().size(), 38u);
  EXPECT_EQ(a->GetObjectID().front(), u'{');
  EXPECT_EQ(a->GetObjectID().back(), u'}');
  EXPECT_EQ(a->GetObjectID(), UpperCase(a->GetObjectID()));
  EXPECT_NE(a->GetObjectID(), b->GetObjectID());
  EXPECT_TRUE(a->GetObjectStates().IsEmpty());
}

// A new object's ID is made when first asked for: threads asking at once all get the same one.
TEST(SerializableObject, AnIDAskedForAtOnceIsMadeOnce) {
  // Each object gets its first ID only once, so every round needs a new object to give the threads
  // another chance to collide.
  for (int round = 0; round < 20; ++round) {
    auto a = std::make_shared<TSerTestNode>();
    // The vector has its full size before the threads start and each thread writes only its own
    // slot, so no lock is needed. The index is captured by value because the loop changes it, and
    // the slots are read only after the joins.
    std::vector<String> seen(4);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < seen.size(); ++i) threads.emplace_back([&, i] { seen[i] = a->GetObjectID(); });
    for (auto& t : threads) t.join();
    for (const auto& id : seen) EXPECT_EQ(id, a->GetObjectID());
    EXPECT_EQ(seen[0].size(), 38u);
  }
}

TEST(SerializableObject, ResetIDRenewsTheTreeAndRestoreIDKeepsIt) {
  auto root = std::make_shared<TSerTestNode>();
  auto child = std::make_shared<TSerTestNode>();
  auto grandchild = std::make_shared<TSerTestNode>();
  child->AddChildObject(grandchild);
  root->AddChildObject(child);
  // Asking for the IDs here also makes them exist, which gives the later comparisons something
  // fixed to compare with.
  const String ids[] = {root->GetObjectID(), child->GetObjectID(), grandchild->GetObjectID()};

  // No ID was changed before this call, so restoring must leave the tree as it was, down to the
  // grandchild.
  root->RestoreID();
  EXPECT_EQ(root->GetObjectID(), ids[0]);
  EXPECT_EQ(grandchild->GetObjectID(), ids[2]);

  root->ResetID();
  EXPECT_NE(root->GetObjectID(), ids[0]);
  EXPECT_NE(child->GetObjectID(), ids[1]);
  EXPECT_NE(grandchild->GetObjectID(), ids[2]);

  // ResetID has already replaced the IDs saved at the start, so a new starting value is needed to
  // see that ResetAllIDs changes it again.
  const String before = grandchild->GetObjectID();
  root->ResetAllIDs();
  EXPECT_NE(grandchild->GetObjectID(), before);
}

TEST(SerializableObject, RootLinkIsWeak) {
  auto child = std::make_shared<TSerTestNode>();
  {
    auto root = std::make_shared<TSerTestNode>();
    // The child does not keep its root alive: once the block ends the root is destroyed, and the
    // getter returns null instead of a dangling pointer. This avoids an ownership cycle between a
    // parent and its children.
    child->SetRootObject(root);
    EXPECT_EQ(child->GetRootObject(), root);
  }
  EXPECT_EQ(child->GetRootObject(), nullptr);
  child->SetRootObject(nullptr);
  EXPECT_EQ(child->GetRootObject(), nullptr);
}

// Implements the interface directly, without TSerializableObject as a base, to give SetRootObject
// a root to which it cannot keep a weak link. SetRootObject must throw for it, as an owning link
// would be the only other way to hold it. The bodies do nothing because the test calls none of
// them for a result.
class TNotWeak : public virtual ISerializable {
 public:
  void GetChildren(const TSerializeChildProc&) override {}
  void AddChildObject(const ISerializablePtr&) override {}
  IMetaObject* GetImplementation() override { return nullptr; }
  ISerializablePtr GetRootObject() const override { return nullptr; }
  void SetRootObject(const ISerializablePtr&) override {}
  String GetObjectID() const override { return {}; }
  void SetObjectID(const String&) override {}
  void SetObjectStates(TObjectStates) override {}
  TObjectStates GetObjectStates() const override { return {}; }
  void Loaded() override {}
  void ResetID() override {}
  void RestoreID() override {}
  void ResetAllIDs() override {}
  String GetRenamedProperty(const String& n) override { return n; }
};

TEST(SerializableObject, RootMustBeWeaklyReferenceable) {
  auto obj = std::make_shared<TSerTestNode>();
  EXPECT_THROW(obj->SetRootObject(std::make_shared<TNotWeak>()), Exception);
}

TEST(SerializableObject, CreateSerializableRunsCreateEx) {
  // The last argument is the class name the object was stored under. It may differ from the class
  // that is created, and OriginalClass reports it unchanged.
  ISerializablePtr obj = CreateSerializable(TSerTestNode::MetaClass(), nullptr, u"TOldClass");
  auto node = std::dynamic_pointer_cast<TSerTestNode>(obj);
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(node->OriginalClass(), u"TOldClass");
  EXPECT_EQ(obj->GetImplementation(), static_cast<IMetaObject*>(node.get()));
}

TEST(ObjectTypeInfo, PropertiesInFileOrder) {
  TSerializationRegistry::RegisterClass<TSerTestNode>();
  auto obj = std::make_shared<TSerTestNode>();
  const TRttiCacheItem& item = GetObjectTypeInfo(*obj);
  // This is the order given by comparing upper-cased names, where the underscore sorts after the
  // letters. A plain comparison would put comment last, and a lower-cased one would put _Flag
  // first.
  EXPECT_EQ(Names(item.props), (std::vector<String>{u"comment", u"ID2", u"Name", u"_Flag"}));
  EXPECT_EQ(item.typeName, u"sertest.node");
  EXPECT_EQ(item.rType, &TSerTestNode::MetaClass());
  // One entry per class and name: the same item every time.
  EXPECT_EQ(&GetObjectTypeInfo(*std::make_shared<TSerTestNode>()), &item);
  EXPECT_EQ(GetSerializeName(*obj), u"sertest.node");
}

TEST(ObjectTypeInfo, RedeclaredPropertyListedOnceWithTheSubclassDeclaration) {
  auto obj = std::make_shared<TSerTestNodeEx>();
  const TRttiCacheItem& item = GetObjectTypeInfo(*obj);
  // The subclass spells the property name in lower case, yet it replaces the inherited Name in the
  // same place instead of adding a fifth entry. Reading through that entry gives "ex:x", so it
  // reaches the subclass's getter.
  EXPECT_EQ(Names(item.props), (std::vector<String>{u"comment", u"ID2", u"name", u"_Flag"}));
  obj->SetName(u"x");
  EXPECT_EQ(item.props[2]->GetAsText(*obj), u"ex:x");
}

TEST(ObjectTypeInfo, PerInstanceNamesGetTheirOwnEntriesWithTheSameList) {
  auto one = std::make_shared<TSerTestAs>();
  auto two = std::make_shared<TSerTestAs>();
  two->FAs = u"as.two";
  const TRttiCacheItem& a = GetObjectTypeInfo(*one);
  const TRttiCacheItem& b = GetObjectTypeInfo(*two);
  EXPECT_NE(&a, &b);
  EXPECT_EQ(a.typeName, u"as.one");
  EXPECT_EQ(b.typeName, u"as.two");
  // The entries differ because the names do, but both point to one property list, so a new name
  // for a known class does not cost another list.
  EXPECT_EQ(a.props.data(), b.props.data());
  EXPECT_EQ(GetSerializeName(*two), u"as.two");
}

TEST(ObjectTypeInfo, UnregisteredClassesDoNotShareAList) {
  // Both have the empty serialize name; each must still get its own properties.
  auto a = std::make_shared<TSerTestLoneA>();
  auto b = std::make_shared<TSerTestLoneB>();
  EXPECT_EQ(GetSerializeName(*a), u"");
  EXPECT_EQ(Names(GetObjectTypeInfo(*a).props), (std::vector<String>{u"Alpha"}));
  // The entry for the first class already exists here, so a cache that looked only at the name
  // would return Alpha.
  EXPECT_EQ(Names(GetObjectTypeInfo(*b).props), (std::vector<String>{u"Beta"}));
  EXPECT_EQ(GetObjectTypeInfo(*b).typeName, u"");
}

TEST(ObjectTypeInfo, FilledWhileOtherThreadsReadAndRegister) {
  std::vector<std::thread> threads;
  std::atomic<int> bad{0};
  for (int t = 0; t < 3; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 300; ++i) {
        auto as = std::make_shared<TSerTestAs>();
        // Each of the three threads cycles through 7 names, 21 in all. New entries are therefore
        // added early on while the remaining passes look up entries that already exist.
        as->FAs = u"race." + IntToStr(t) + u"." + IntToStr(i % 7);
        // Mismatches are counted in an atomic and checked once after the joins.
        if (GetObjectTypeInfo(*as).typeName != as->FAs) ++bad;
        if (GetObjectTypeInfo(*std::make_shared<TSerTestLoneA>()).props.size() != 1) ++bad;
      }
    });
  // Registers one class under 300 names while the other threads read, so that changes to the
  // registry can overlap with the filling of the cache.
  threads.emplace_back([] {
    for (int i = 0; i < 300; ++i) {
      const TMetaClass* unused = nullptr;
      TSerializationRegistry::RegisterClass(TSerTestRaceRegistered::MetaClass(), u"race.b." + IntToStr(i));
      unused = TSerializationRegistry::FindClass(u"race.b.0");
      (void)unused;
    }
  });
  for (auto& th : threads) th.join();
  EXPECT_EQ(bad.load(), 0);
}

TEST(FileEncoding, OnlyExactUtf8SelectsUtf8) {
  const String saved = FileEncoding();
  SetFileEncoding(u"UTF-16");
  EXPECT_EQ(GetDefaultFileEncoding(), TEncoding::Unicode());
  SetFileEncoding(u"UTF-8");
  EXPECT_EQ(GetDefaultFileEncoding(), TEncoding::UTF8());
  // The comparison is case-sensitive: lower-case utf-8 selects the same encoding as any other
  // unmatched name.
  SetFileEncoding(u"utf-8");
  EXPECT_EQ(GetDefaultFileEncoding(), TEncoding::Unicode());
  SetFileEncoding(saved);
}

TEST(ClassNotFound, HookDecidesWhetherToRaise) {
  // With no hook installed the answer is false, so an unknown class is skipped by default.
  EXPECT_FALSE(ShouldRaiseClassNotFound(u"x"));
  String asked;
  // The hook refers to the local variable asked, so it must be removed before the test returns.
  // The checks in between are EXPECTs, which do not leave early.
  SetClassNotFoundProc([&](const String& name, bool& raise) {
    asked = name;
    raise = name == u"fatal";
  });
  EXPECT_TRUE(ShouldRaiseClassNotFound(u"fatal"));
  EXPECT_EQ(asked, u"fatal");
  EXPECT_FALSE(ShouldRaiseClassNotFound(u"skip"));
  SetClassNotFoundProc(nullptr);
  ESerializableClassNotFound e(u"foo", u"class : foo not registered");
  EXPECT_EQ(e.ClassType(), u"foo");
  EXPECT_EQ(String(e.ClassName()), u"ESerializableClassNotFound");
}

}  // namespace
}  // namespace taskelo
