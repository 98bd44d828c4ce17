// The layout of a log archive file (version 109): the main table, named after the log file's
// base name, and its sub-tables ZBMessages, ZBAdmin and ZBBuildHistory; and how a new file is
// built.
#pragma once

#include "core/base/strings.h"
#include "platform/db/db_engine.h"

namespace taskelo {

constexpr int cLogArchiveVersion = 109;

// The version-109 definition. The table name is left empty: the caller names it after the log
// file. flag is the engine's per-definition Boolean setting, which ours does not use.
TDBTableDef Generate109DataDictionary(bool flag);
TDBTableDef GenerateLatestDataDictionary(bool flag);

// Opens the database on fileName, creates the main table (named after the file's base name)
// unless it exists, writes the "Version" row unless one exists, and closes the database. All
// in one transaction. keepOpen: the database stays open once built (it is closed on failure).
void BuildDatabase(TDBDatabase& database, const String& fileName, bool keepOpen = false);

}  // namespace taskelo
