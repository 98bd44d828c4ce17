// Brings a log archive file of an older layout version to the current one (109). Each step
// tests the version read before the upgrade, so a very old file passes through every step in
// order. A failing statement ends the upgrade with the engine's error (EDBError); steps run
// before it stay applied.
#pragma once

#include "core/logging/logging_interfaces.h"
#include "platform/db/db_engine.h"

namespace taskelo {

void UpgradeDatabase(int AVersion, TDBDatabase& database, const String& tableName,
                     const TDBProgressCallback& progressCallback);

}  // namespace taskelo
