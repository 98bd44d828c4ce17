// The few things a target does with its dependency list: make an empty list, clone one, count
// it, recognise one read from a file. Kept in one place so that the target does not depend on the
// list's class.
#pragma once

#include <memory>

#include "core/serialization/serialization_common.h"

namespace taskelo {

class ITargetDependencies;
class TStringList;

std::shared_ptr<ITargetDependencies> NewTargetDependencies();
std::shared_ptr<ITargetDependencies> CloneTargetDependencies(const std::shared_ptr<ITargetDependencies>& source);
int TargetDependencyCount(const std::shared_ptr<ITargetDependencies>& list);
std::shared_ptr<ITargetDependencies> AsTargetDependencies(const ISerializablePtr& obj);
ISerializablePtr DependenciesAsSerializable(const std::shared_ptr<ITargetDependencies>& list);
// Every dependency whose target ID is a name of renames (ignoring case) gets the mapped ID.
void RewriteDependencyTargetIDs(const std::shared_ptr<ITargetDependencies>& list, const TStringList& renames);

}  // namespace taskelo
