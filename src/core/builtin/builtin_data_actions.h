// The registration of the built-in data actions (variables, stacks and queues): each unit's
// procedure is added to the action type registry's built-in table before InitCore runs it.
#pragma once

namespace taskelo {

void RegisterBuiltinDataActions();

}  // namespace taskelo
