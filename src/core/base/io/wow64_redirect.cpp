/*
 * Creates the guard and hands it out through its interface.
 */
#include "core/base/io/wow64_redirect.h"

namespace taskelo {

std::shared_ptr<IWow64Redirect> NewWow64Redirect() { return std::make_shared<TWow64Redirect>(); }

}  // namespace taskelo
