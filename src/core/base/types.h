// The fixed-ordinal enumerations shared by the run controller, the project files, the log
// export, the variables and the action framework, with their value names for files and scripts.
// Ordinal values are stored and compared: never insert a value in the middle.
#pragma once

#include <cstdint>

#include "core/base/core_types.h"
#include "core/base/type_info.h"

namespace taskelo {

// Value names of the enumerations declared in core_types.h, from their one value list. (The
// indirection expands the list before TASKELO_ENUM_INFO turns it into text.)
#define TASKELO_ENUM_INFO_OF(Type, ...) TASKELO_ENUM_INFO(Type, __VA_ARGS__)
TASKELO_ENUM_INFO_OF(TZBActionStatus, TASKELO_TZBACTIONSTATUS_VALUES);
TASKELO_ENUM_INFO_OF(TStatusTag, TASKELO_TSTATUSTAG_VALUES);
TASKELO_ENUM_INFO_OF(TMessageGroupType, TASKELO_TMESSAGEGROUPTYPE_VALUES);
TASKELO_ENUM_INFO_OF(TIncludedAttributes, TASKELO_TINCLUDEDATTRIBUTES_VALUES);
TASKELO_ENUM_INFO_OF(TVariableScope, TASKELO_TVARIABLESCOPE_VALUES);
#undef TASKELO_ENUM_INFO_OF
TASKELO_SET(TVariableScopes, TVariableScope);

// Generation of a project file format.
TASKELO_ENUM(TProjectFileVersion, std::uint8_t, pfInvalid, qx1, qx2, qx3, qx4, qx5);
constexpr TProjectFileVersion cCurrentProjectFileVersion = qx5;

// How a stepper is stepping.
TASKELO_SCOPED_ENUM(TSteppingMode, std::uint8_t, None, SteppingInto, SteppingOver);

// Commands to a running or paused run.
TASKELO_SCOPED_ENUM(TSteppingCommand, std::uint8_t, Run, StepOver, StepInto, Pause, Stop, TerminateAction,
                    SkipPauseInterval);

// Run state of a target. The engine compares states by ordinal: keep the order.
TASKELO_ENUM(TTargetState, std::uint8_t, asInteruptStopping, asInteruptStopped, asStopped, asStopping, asPausing,
             asPaused, asStepping, asRunning);

TASKELO_ENUM(TExportFormat, std::uint8_t, efXML, efHTML, efText);
TASKELO_SCOPED_ENUM(TLogExportHtmlTheme, std::uint8_t, Dark, Light, Unset);
TASKELO_SCOPED_ENUM(TLogExportHTMLStyle, std::uint8_t, Flat, Tree, Custom);

TASKELO_ENUM(TZBLogExportOption, std::uint8_t, eoErrorActionsOnly, eoIncludeHiddedActions, eoIncludeActionOutput,
             eoIncludeActionType, eoIncludeActionStartTime, eoIncludeActionEndTime, eoIncludeActionRunTime,
             eoIncludeXMLRoot, eoIncludeSummary, eoIncludeHeading, eoExportFromRoot, eoExportFromTarget,
             eoIncludeLineNumbers, eoIncludeSearch);
TASKELO_SET(TZBLogExportOptions, TZBLogExportOption);

// Type of a variable.
TASKELO_ENUM(TVariableType, std::uint8_t, btVariant, btString, btInteger, btDouble, btDateTime, btBoolean,
             btPassword);
TASKELO_SET(TVariableTypes, TVariableType);

struct TVariableTypeHelper {
  // "Variant", "String", "Integer", "Double", "DateTime", "Boolean", "Password"; any other
  // ordinal raises Exception "Invalid Variable Type".
  static String Name(TVariableType type);
};

// --- The action framework's shared enumerations ---

// The 19 kinds of action.
TASKELO_ENUM(TZBActionType, std::uint8_t, atStandardAction, atCommentAction, atTryAction, atCatchAction,
             atFinallyAction, atEndAction, atIfThenAction, atSwitchAction, atCaseAction, atElseAction, atAsyncAction,
             atStopAction, atExitActionListAction, atRunActionListAction, atIteratorAction, atCheckIfAction,
             atCustomAction, atExitLoop, atIncludeProjectAction);

// ptConst is passed in; ptVar is passed in and read back after the script.
TASKELO_ENUM(TScriptParamType, std::uint8_t, ptConst, ptVar);
TASKELO_ENUM(TScriptType, std::uint8_t, stProcedure, stFunction);
TASKELO_ENUM(TMonitorMatchMode, std::uint8_t, mmString, mmWildcard, mmRegex);
TASKELO_ENUM(TMonitorBehaviour, std::uint8_t, mbFailIfFound, mbFailIfNotFound, mbSucceedIfFound,
             mbSucceedIfNotFound, mbSuppress, mbSuppressNonMatching, mbTerminateIfFound, mbFirstMatchToVariable,
             mbLastMatchToVariable, mbAllMatchesToVariable, mbMatchCountToVariable);

// A text naming a variable (editors offer variable names for properties of this type). Its
// properties declare .TypeName(u"TVariableName").
using TVariableName = String;

}  // namespace taskelo
