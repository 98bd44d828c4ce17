/*
 * Queues one registration procedure for each group of built-in flow actions. Each procedure, when
 * it is run later, hands the action service a category, the action's meta class and a
 * resource-style name. Nothing reaches the action service while the list is being filled. The
 * project parameter classes are the exception to this delay: they go into the serialization
 * registry at once.
 */
#include "core/builtin/flow_actions_registration.h"

#include "core/actions/action_service.h"
#include "core/builtin/comment_action.h"
#include "core/builtin/group_action.h"
#include "core/builtin/if_then_action.h"
#include "core/builtin/include_project_action.h"
#include "core/builtin/loop_actions.h"
#include "core/builtin/parallel_group_action.h"
#include "core/builtin/run_action_list_action.h"
#include "core/builtin/switch_case_actions.h"
#include "core/builtin/try_except_finally_actions.h"
#include "core/serialization/serialization_registry.h"

namespace taskelo {

// Each procedure captures nothing, so it can run long after this function has returned.
// ActionService() is called inside the procedure, not here, so the service need not exist yet when
// the list is filled.
void AddFlowActionRegistrations() {
  // The comment is the one action here placed under Misc; the others go under Flow Control.
  AddCoreActionRegistration(u"CommentAction", [] {
    ActionService()->RegisterAction(u"Misc", &TCommentAction::MetaClass(), u"HCOMMENT");
  });
  AddCoreActionRegistration(u"GroupAction", [] {
    ActionService()->RegisterAction(u"Flow Control", &TGroupAction::MetaClass(), u"HACTION_GROUP");
  });
  AddCoreActionRegistration(u"ParallelActionGroupAction", [] {
    ActionService()->RegisterAction(u"Flow Control", &TZBParallelGroupAction::MetaClass(), u"PARALLELACTIONGROUP");
  });
  // If, Else and If Prev Action Failed share one procedure, so they are registered together or not
  // at all.
  AddCoreActionRegistration(u"IfThenAction", [] {
    ActionService()->RegisterAction(u"Flow Control", &TZBIfThenAction::MetaClass(), u"IFTHENACTION");
    ActionService()->RegisterAction(u"Flow Control", &TZBElseAction::MetaClass(), u"ELSEACTION");
    ActionService()->RegisterAction(u"Flow Control", &TZBIfPrevFailedAction::MetaClass(), u"PREVFAILEDACTION");
  });
  AddCoreActionRegistration(u"SwitchCaseActions", [] {
    ActionService()->RegisterAction(u"Flow Control", &TZBSwitchAction::MetaClass(), u"SWITCHACTION");
    ActionService()->RegisterAction(u"Flow Control", &TZBCaseAction::MetaClass(), u"CASEACTION");
  });
  AddCoreActionRegistration(u"WhileAction", [] {
    ActionService()->RegisterAction(u"Flow Control", &TWhileAction::MetaClass(), u"HWHILE");
  });
  AddCoreActionRegistration(u"ForLoopAction", [] {
    ActionService()->RegisterAction(u"Flow Control", &TZBForLoop::MetaClass(), u"FORLOOPACTION");
  });
  AddCoreActionRegistration(u"ExitLoopAction", [] {
    ActionService()->RegisterAction(u"Flow Control", &TExitLoopAction::MetaClass(), u"HEXITLOOP");
  });
  // Try, Catch, Finally, End and Raise are registered as one family, since they are used together
  // to build a block.
  AddCoreActionRegistration(u"TryExceptFinallyActions", [] {
    ActionService()->RegisterAction(u"Flow Control", &TZBTryAction::MetaClass(), u"TRYACTION");
    ActionService()->RegisterAction(u"Flow Control", &TZBExceptAction::MetaClass(), u"CATCHACTION");
    ActionService()->RegisterAction(u"Flow Control", &TZBFinallyAction::MetaClass(), u"FINALLYACTION");
    ActionService()->RegisterAction(u"Flow Control", &TZBEndBlockAction::MetaClass(), u"ENDACTION");
    ActionService()->RegisterAction(u"Flow Control", &TZBRaiseExceptionAction::MetaClass(), u"STOPBUILDACTION");
  });
  // Stop Run is registered beside Exit Action List and passes the same third argument as the Raise
  // action above.
  AddCoreActionRegistration(u"ExitActionListAction", [] {
    ActionService()->RegisterAction(u"Flow Control", &TZBExitActionListAction::MetaClass(), u"EXITACTIONLIST");
    ActionService()->RegisterAction(u"Flow Control", &TZBStopBuildAction::MetaClass(), u"STOPBUILDACTION");
  });
  AddCoreActionRegistration(u"RunActionListAction", [] {
    ActionService()->RegisterAction(u"Flow Control", &TRunActionListAction::MetaClass(), u"RUNACTIONLIST");
  });
  // The include's parameters are read by name from every project form.
  TSerializationRegistry::RegisterClasses<TProjectParameter, TProjectParameterCollection>();
  // Only the action itself waits for start-up; its two parameter classes were registered directly
  // by the statement above.
  AddCoreActionRegistration(u"IncludeProjectAction", [] {
    ActionService()->RegisterAction(u"Flow Control", &TIncludeProjectAction::MetaClass(), u"INCLUDEPROJECT");
  });
  AddCoreActionRegistration(u"DelayAction", [] {
    ActionService()->RegisterAction(u"Flow Control", &TZBDelayAction::MetaClass(), u"DELAYACTION");
  });
}

}  // namespace taskelo
