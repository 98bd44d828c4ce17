// Persisted classes for the serialization tests.
#pragma once

#include <vector>

#include "core/serialization/serialization_common.h"

namespace taskelo {

// A node with children, for the ID walks.
class TSerTestNode : public TSerializableObject {
  TASKELO_META_CLASS(TSerTestNode, TSerializableObject)

  void GetChildren(const TSerializeChildProc& proc) override {
    for (const auto& c : FChildren) proc(c);
  }
  void AddChildObject(const ISerializablePtr& child) override { FChildren.push_back(child); }

  std::vector<ISerializablePtr> FChildren;
  String FName, FComment;
  bool FFlag = false;
  int FID2 = 0;
};

// Redeclares Name.
class TSerTestNodeEx : public TSerTestNode {
  TASKELO_META_CLASS(TSerTestNodeEx, TSerTestNode)
  String GetName() const { return u"ex:" + FName; }
  void SetName(const String& v) { FName = v; }
};

// Chooses its serialize name per instance.
class TSerTestAs : public TSerializableObject, public virtual ISerializeAs {
  TASKELO_META_CLASS(TSerTestAs, TSerializableObject)
  String GetSerializeAs() const override { return FAs; }
  String FAs = u"as.one";
  int FValue = 0;
};

// Two unregistered classes with different properties.
class TSerTestLoneA : public TSerializableObject {
  TASKELO_META_CLASS(TSerTestLoneA, TSerializableObject)
  int FAlpha = 0;
};
class TSerTestLoneB : public TSerializableObject {
  TASKELO_META_CLASS(TSerTestLoneB, TSerializableObject)
  int FBeta = 0;
};

// Registered under many names by the registry's concurrency test; the registry keeps what a
// test registers for the life of the process, so no other test may count on it being absent.
class TSerTestRaceRegistered : public TSerializableObject {
  TASKELO_META_CLASS(TSerTestRaceRegistered, TSerializableObject)
};

}  // namespace taskelo
