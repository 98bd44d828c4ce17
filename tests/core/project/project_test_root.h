// A project for the project-model tests that also keeps any other children a reader hands it
// (property sets, dependencies ...), written after the project's own. Registered under "project"
// when the test binary loads, so that the readers build it.
#pragma once

#include <vector>

#include "core/project/project.h"

namespace taskelo {

class TProjTestRoot : public TZBProject {
  TASKELO_META_CLASS(TProjTestRoot, TZBProject)

  static std::shared_ptr<TProjTestRoot> New();
  void GetChildren(const TSerializeChildProc& proc) override {
    TZBProject::GetChildren(proc);
    for (const auto& c : FChildren) proc(c);
  }
  void AddChildObject(const ISerializablePtr& child) override;

  std::vector<ISerializablePtr> FChildren;
};

namespace test_support {
// Writes root in the text, XML or KDXML form and reads it back.
ISerializablePtr RoundTripText(const ISerializablePtr& root, String* text = nullptr);
ISerializablePtr RoundTripXML(const ISerializablePtr& root, String* text = nullptr);
ISerializablePtr RoundTripKDXML(const ISerializablePtr& root, String* text = nullptr);
// The first of the extra children of a read root (or the first child of another object).
ISerializablePtr FirstChild(const ISerializablePtr& root);
}  // namespace test_support

}  // namespace taskelo
