// Hands the project model the actions it makes itself: the root action of every new action list,
// and the Try, Catch, End, Stop Run and Run Action List actions of the legacy upgrade. Installed
// by InitCore, with the core actions.
#pragma once

namespace taskelo {

void InstallProjectActionHooks();

}  // namespace taskelo
