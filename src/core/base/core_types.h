// The enumerations shared across subsystems. Their ordinal values are stored in files and logs
// and compared by the engine, so the order of every enumeration here is fixed: add nothing in
// the middle. Each value list is written once, in a TASKELO_..._VALUES macro: types.h gives the
// values their names for files and scripts from the same list, so the two cannot drift apart.
#pragma once

#include <cstdint>

namespace taskelo {

// Run status of an action. The two retired values keep their ordinal places.
#define TASKELO_TZBACTIONSTATUS_VALUES                                                              \
  bsReady, bsBreak, bsDoNotUseRemoved_CheckCondition, bsRunning, bsSkipped, bsCompleted, bsError, \
      bsErrorIgnored, bsDoNotUseRemoved_SwitchingList, bsCompletedSkipped
enum TZBActionStatus : std::uint8_t { TASKELO_TZBACTIONSTATUS_VALUES };

// Message levels; error-level messages count into the error counts.
#define TASKELO_TSTATUSTAG_VALUES Information, Success, Warning, Error, Debug
enum TStatusTag : std::uint8_t { TASKELO_TSTATUSTAG_VALUES };

#define TASKELO_TMESSAGEGROUPTYPE_VALUES \
  gtMessages, gtConsole, gtActionProperties, gtTestResults, gtExecuteCondition, gtOther
enum TMessageGroupType : std::uint8_t { TASKELO_TMESSAGEGROUPTYPE_VALUES };

#define TASKELO_TINCLUDEDATTRIBUTES_VALUES FilesOnly, DirectoriesOnly, FilesAndDirectories
enum TIncludedAttributes : std::uint8_t { TASKELO_TINCLUDEDATTRIBUTES_VALUES };

// Where a variable or namespace lives. A scope below vtEnvironment is one of the first four.
#define TASKELO_TVARIABLESCOPE_VALUES vtLocal, vtParameters, vtProject, vtSystem, vtEnvironment, vtInvalid
enum TVariableScope : std::uint8_t { TASKELO_TVARIABLESCOPE_VALUES };

// Which of the two settings files an option group lives in: per user or machine-wide.
enum TZBOptionType : std::uint8_t { ktUser, ktMachine };

}  // namespace taskelo
