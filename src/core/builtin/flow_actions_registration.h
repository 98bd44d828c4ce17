// Adds the registration procedures of the built-in flow actions to the action type registry's
// start-up list (run by InitCore). Called once when the library loads.
#pragma once

namespace taskelo {

void AddFlowActionRegistrations();

}  // namespace taskelo
