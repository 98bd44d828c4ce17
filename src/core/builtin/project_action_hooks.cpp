/*
 * Fills a table of factory functions and hands it to SetActionHooks; each call to one of these
 * hooks makes a new action.
 */
#include "core/builtin/project_action_hooks.h"

#include "core/actions/root_action.h"
#include "core/builtin/run_action_list_action.h"
#include "core/builtin/try_except_finally_actions.h"
#include "core/project/action_node.h"

namespace taskelo {

namespace {

// Returns the new T as an IActionNodePtr, so each instantiation has the same signature and can be
// stored as a plain function pointer. The hook that takes a list ID needs a lambda instead.
template <class T>
IActionNodePtr NewNode() {
  return std::make_shared<T>();
}

}  // namespace

void InstallProjectActionHooks() {
  TActionHooks hooks;
  hooks.NewRootAction = []() -> IRootActionNodePtr { return std::make_shared<TRootAction>(); };
  hooks.NewTryAction = &NewNode<TZBTryAction>;
  hooks.NewCatchAction = &NewNode<TZBExceptAction>;
  hooks.NewEndBlockAction = &NewNode<TZBEndBlockAction>;
  // Stop Run as failed: its BuildResult is false from construction.
  hooks.NewStopBuildAction = &NewNode<TZBStopBuildAction>;
  hooks.NewRunActionListAction = [](const String& actionListID) -> IActionNodePtr {
    auto action = std::make_shared<TRunActionListAction>();
    action->SetActionListID(actionListID);
    return action;
  };
  SetActionHooks(std::move(hooks));
}

}  // namespace taskelo
