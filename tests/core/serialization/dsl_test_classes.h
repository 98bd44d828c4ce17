// Persisted classes for the text project language tests: a project (registered as "project"),
// an item with children, an object with dynamic properties and an unregistered class.
#pragma once

#include <map>
#include <vector>

#include "support/project_stub.h"
#include "core/base/string_list.h"
#include "core/serialization/serialization_common.h"
#include "core/variables/variables_interfaces.h"

namespace taskelo {

TASKELO_ENUM(TDslTestKind, std::uint8_t, dkFirst, dkSecond, dkThird);

// Children in a list, added in reading order.
class TDslTestContainer : public TSerializableObject {
  TASKELO_META_CLASS(TDslTestContainer, TSerializableObject)

  void GetChildren(const TSerializeChildProc& proc) override {
    for (const auto& c : FChildren) proc(c);
  }
  void AddChildObject(const ISerializablePtr& child) override { FChildren.push_back(child); }
  void Loaded() override { ++FLoadedCount; }

  std::vector<ISerializablePtr> FChildren;
  int FLoadedCount = 0;
};

class TDslTestProject : public TDslTestContainer, public TProjectStub {
  TASKELO_META_CLASS(TDslTestProject, TDslTestContainer)

  TCryptoAlgorithm GetCryptoAlgorithm() override { return FCrypto; }

  TCryptoAlgorithm FCrypto = TCryptoAlgorithm::AES256;
  String FName, FPassword, FSecret, FScript;
  int FCount = 0;
  bool FEnabled = false;
  TDslTestKind FKind = dkFirst;
  TStringList FLines;
};

class TDslTestItem : public TDslTestContainer {
  TASKELO_META_CLASS(TDslTestItem, TDslTestContainer)

  String FName, FValue;
  int FNumber = 7;
};

// Dynamic properties beside its published Name.
class TDslTestDynamic : public TDslTestContainer, public virtual ICustomPropertyObject {
  TASKELO_META_CLASS(TDslTestDynamic, TDslTestContainer)

  // "refused" stands for a value the object's type cannot take.
  void UpdateProperty(const String& name, const String& value) override {
    if (value == u"refused") throw EConvertError(u"'refused' is not a valid colour");
    FDynamic[name] = value;
  }
  bool HasProperty(const String& name) override { return FKnown.count(name) > 0; }
  void WriteProperties(ICustomPropertyWriter& writer) override {
    for (const auto& [name, value] : FDynamic) writer.WriteProperty(name, ptString, value);
    writer.WriteProperty(u"count", ptInteger, u"");
  }

  String FName;
  std::map<String, String> FDynamic;
  std::map<String, bool> FKnown{{u"colour", true}};
};

// A float property, which is written whatever its value.
class TDslTestFloat : public TSerializableObject {
  TASKELO_META_CLASS(TDslTestFloat, TSerializableObject)
  double FRatio = 0;
  int FNoDefault = 0;
};

// Has metadata but no serialize name.
class TDslTestLone : public TSerializableObject {
  TASKELO_META_CLASS(TDslTestLone, TSerializableObject)
  int FAlpha = 0;
};

// Registers the classes above (idempotent).
void RegisterDslTestClasses();

}  // namespace taskelo
