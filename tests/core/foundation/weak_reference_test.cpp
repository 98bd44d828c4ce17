/*
 * Checks weak references, shared ownership helpers, error info and GUID text, using small classes
 * that put one empty interface on different bases. The base decides the outcome: one accepts weak
 * references, one is refused, and one can live on the stack and still hand out shared pointers.
 * Each test builds its own objects and shares nothing with the others.
 */
#include "core/base/weak_reference.h"

#include <gtest/gtest.h>

namespace taskelo {
namespace {

class INode : public virtual IInterface {
 public:
  TASKELO_INTERFACE(INode)
};
class Node : public TWeakReferencedObject, public virtual INode {};
class Plain : public TInterfacedObject, public virtual INode {};

TEST(WeakReference, DiesWithItsTarget) {
  auto target = std::make_shared<Node>();
  std::shared_ptr<INode> asNode = target;
  TWeakReference<INode> a(asNode), b(asNode);
  EXPECT_TRUE(a.IsAlive());
  EXPECT_EQ(a.Data(), asNode);
  {
    TWeakReference<INode> early(asNode);  // destroyed first: the others are untouched
  }
  // Two owners hold the node, so both must let go before it dies; after this reset asNode still
  // keeps it alive.
  target.reset();
  asNode.reset();
  EXPECT_FALSE(a.IsAlive());
  EXPECT_FALSE(b.IsAlive());
  EXPECT_EQ(a.Data(), nullptr);
}

TEST(WeakReference, RefusesNilAndForeignObjects) {
  try {
    TWeakReference<INode> w{std::shared_ptr<INode>()};
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), u"[INode] passed to TWeakReference was nil");
  }
  try {
    // The pointer is valid here, so the nil check passes and the refusal comes from the object's
    // base class.
    TWeakReference<INode> w{std::shared_ptr<INode>(std::make_shared<Plain>())};
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), u"TWeakReference can only be used with objects derived from TWeakReferencedObject");
  }
}

TEST(BaseObjects, RefCountsAndSharedThis) {
  auto node = std::make_shared<Node>();
  EXPECT_EQ(node->GetRefCount(), 1);
  auto again = node->SharedThis<INode>();
  EXPECT_EQ(node->GetRefCount(), 2);
  // No shared_ptr owns a stack object, so SharedThis has nothing to join and answers null.
  Node unowned;
  EXPECT_EQ(unowned.SharedThis<INode>(), nullptr);
}

class Fixed : public TNonReferenceCountedObject, public virtual INode {};

TEST(BaseObjects, NonReferenceCountedObjectOutlivesItsPointers) {
  Fixed fixed;
  for (int i = 0; i < 3; ++i) {
    std::shared_ptr<INode> p = fixed.AsShared<INode>();
    EXPECT_EQ(p.get(), static_cast<INode*>(&fixed));
  }  // dropping them frees nothing
}

TEST(BaseObjects, ErrorInfoOnlyForItsOwnIdentity) {
  TInterfacedErrorObject a, b;
  // Zero means yes here and 1 means no.
  EXPECT_EQ(a.InterfaceSupportsErrorInfo(a.MyID()), 0);
  EXPECT_EQ(a.InterfaceSupportsErrorInfo(b.MyID()), 1);
  EXPECT_EQ(a.InterfaceSupportsErrorInfo(TGUID{}), 1);
}

TEST(Guid, TextRoundTrip) {
  TGUID g = StringToGUID(u"{3d7f9cb5-27f2-41bf-8c5f-f6195c578755}");
  EXPECT_EQ(GUIDToString(g), u"{3D7F9CB5-27F2-41BF-8C5F-F6195C578755}");
  EXPECT_EQ(StringToGUID(u"3D7F9CB5-27F2-41BF-8C5F-F6195C578755"), g);
  TGUID out;
  // The last group has 11 digits instead of 12.
  EXPECT_FALSE(TryStringToGUID(u"{3D7F9CB5-27F2-41BF-8C5F-F6195C57875}", out));
  // An x stands where the first hyphen belongs.
  EXPECT_FALSE(TryStringToGUID(u"{3D7F9CB5x27F2-41BF-8C5F-F6195C578755}", out));
  EXPECT_NE(TGUID::NewGuid(), TGUID::NewGuid());
}

}  // namespace
}  // namespace taskelo
