// Persisted classes for the XML and KDXML format tests: a project root (it supplies the cipher
// of encrypted properties) and an item with dynamic properties and children.
#pragma once

#include <map>
#include <vector>

#include "support/project_stub.h"
#include "core/base/string_list.h"
#include "core/serialization/serialization_common.h"
#include "core/variables/variables_interfaces.h"

namespace taskelo {

TASKELO_ENUM(TXfKind, std::uint8_t, xkOne, xkTwo, xkThree);

class TXfNode : public TSerializableObject {
  TASKELO_META_CLASS(TXfNode, TSerializableObject)
  void GetChildren(const TSerializeChildProc& proc) override {
    for (const auto& c : FChildren) proc(c);
  }
  void AddChildObject(const ISerializablePtr& child) override { FChildren.push_back(child); }
  void Loaded() override { ++FLoadedCount; }
  std::vector<ISerializablePtr> FChildren;
  int FLoadedCount = 0;
};

class TXfProject : public TXfNode, public TProjectStub {
  TASKELO_META_CLASS(TXfProject, TXfNode)
  TCryptoAlgorithm GetCryptoAlgorithm() override { return FAlgorithm; }

  TCryptoAlgorithm FAlgorithm = TCryptoAlgorithm::AES256;
  String FName, FScript, FPassword, FKeyed, FHidden;
  int FCount = 0;
  int FForced = 0;
  bool FEnabled = true;
  double FRatio = 0;
  TStringList FLines;
  TXfKind FKind = xkOne;
};

class TXfItem : public TXfNode, public virtual ICustomPropertyObject {
  TASKELO_META_CLASS(TXfItem, TXfNode)
  void UpdateProperty(const String& name, const String& value) override { FDyn[name] = value; }
  bool HasProperty(const String& name) override { return FDyn.count(name) != 0; }
  void WriteProperties(ICustomPropertyWriter& writer) override {
    for (const auto& [k, v] : FDyn) writer.WriteProperty(k, k.starts_with(u"int") ? ptInteger : ptString, v);
  }
  std::map<String, String> FDyn;
  String FCaption, FVarKind;
  int FBuildType = 0;
  int FNumber = 0;
  bool FToggle = false;
};

// Not a project: a tree rooted here cannot be read from the XML format.
class TXfPlain : public TXfNode {
  TASKELO_META_CLASS(TXfPlain, TXfNode)
  String FText;
};

// Registered under no serialize name.
class TXfNameless : public TXfNode {
  TASKELO_META_CLASS(TXfNameless, TXfNode)
};

void RegisterXfTestClasses();

}  // namespace taskelo
