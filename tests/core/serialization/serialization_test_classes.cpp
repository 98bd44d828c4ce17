/*
 * Ties property names and serialize names to the fields of the test classes, one metadata block
 * per class.
 */
#include "serialization_test_classes.h"

#include "core/foundation/metadata/class_info.h"

namespace taskelo {

TASKELO_DEFINE_META(TSerTestNode, TSerializableObject) {
  meta.ClassAttr<SerializeAs>(u"sertest.node");
  meta.Property(u"Name", &TSerTestNode::FName);
  meta.Property(u"comment", &TSerTestNode::FComment);
  meta.Property(u"_Flag", &TSerTestNode::FFlag).Default(false);
  meta.Property(u"ID2", &TSerTestNode::FID2).Default(0);
}

TASKELO_DEFINE_META(TSerTestNodeEx, TSerTestNode) {
  meta.ClassAttr<SerializeAs>(u"sertest.nodeex");
  // Differs from the inherited Name by letter case alone. The accessors are not symmetrical: an
  // FName of a is given out as ex:a, and setting ex:a stores it unchanged, so it then reads as
  // ex:ex:a.
  meta.Property(u"name", &TSerTestNodeEx::GetName, &TSerTestNodeEx::SetName);
}

TASKELO_DEFINE_META(TSerTestAs, TSerializableObject) { meta.Property(u"Value", &TSerTestAs::FValue).Default(0); }

TASKELO_DEFINE_META(TSerTestLoneA, TSerializableObject) { meta.Property(u"Alpha", &TSerTestLoneA::FAlpha); }

TASKELO_DEFINE_META(TSerTestLoneB, TSerializableObject) { meta.Property(u"Beta", &TSerTestLoneB::FBeta); }

TASKELO_DEFINE_META(TSerTestRaceRegistered, TSerializableObject) { (void)meta; }

}  // namespace taskelo
