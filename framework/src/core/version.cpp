// The framework's own version, answered by its version query.
#include "framework/context.hpp"

namespace desk {

std::string framework_version() { return "1.0.0"; }

}  // namespace desk
