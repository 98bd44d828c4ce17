// The enumerations shared across subsystems. Their ordinal values are stored in files and logs
// and compared by the engine, so the order of every enumeration here is fixed: add nothing in
// the middle.
#pragma once

#include <cstdint>

namespace taskelo {

// Run status of an action. The two retired values keep their ordinal places.
enum TZBActionStatus : std::uint8_t {
  bsReady,
  bsBreak,
  bsDoNotUseRemoved_CheckCondition,
  bsRunning,
  bsSkipped,
  bsCompleted,
  bsError,
  bsErrorIgnored,
  bsDoNotUseRemoved_SwitchingList,
  bsCompletedSkipped,
};

// Message levels; error-level messages count into the error counts.
enum TStatusTag : std::uint8_t { Information, Success, Warning, Error, Debug };

enum TMessageGroupType : std::uint8_t {
  gtMessages,
  gtConsole,
  gtActionProperties,
  gtTestResults,
  gtExecuteCondition,
  gtOther,
};

enum TIncludedAttributes : std::uint8_t { FilesOnly, DirectoriesOnly, FilesAndDirectories };

// Where a variable or namespace lives. A scope below vtEnvironment is one of the first four.
enum TVariableScope : std::uint8_t { vtLocal, vtParameters, vtProject, vtSystem, vtEnvironment, vtInvalid };

// Which of the two settings files an option group lives in: per user or machine-wide.
enum TZBOptionType : std::uint8_t { ktUser, ktMachine };

}  // namespace taskelo
