// A stand-in project for the project-model tests: the root object the text and XML readers
// require, holding any children. Registered under "project" when the test binary loads.
#pragma once

#include <vector>

#include "core/serialization/serialization_common.h"
#include "core/variables/variables_interfaces.h"

namespace taskelo {

class TProjTestRoot : public TSerializableObject, public virtual IVariablesProject {
  TASKELO_META_CLASS(TProjTestRoot, TSerializableObject)

  IVariableNameSpacePtr GetVariables() override { return nullptr; }
  TCryptoAlgorithm GetCryptoAlgorithm() override { return TCryptoAlgorithm::Blowfish; }
  void GetChildren(const TSerializeChildProc& proc) override {
    for (const auto& c : FChildren) proc(c);
  }
  void AddChildObject(const ISerializablePtr& child) override { FChildren.push_back(child); }

  std::vector<ISerializablePtr> FChildren;
};

namespace test_support {
// Writes root in the text, XML or KDXML form and reads it back.
ISerializablePtr RoundTripText(const ISerializablePtr& root, String* text = nullptr);
ISerializablePtr RoundTripXML(const ISerializablePtr& root, String* text = nullptr);
ISerializablePtr RoundTripKDXML(const ISerializablePtr& root, String* text = nullptr);
// The first child of a read root.
ISerializablePtr FirstChild(const ISerializablePtr& root);
}  // namespace test_support

}  // namespace taskelo
