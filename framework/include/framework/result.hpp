// Result and JSON types of the framework.
#pragma once

#include <nlohmann/json.hpp>

#include "platform/result.hpp"

namespace desk {

using platform::fail;
using platform::Result;
using platform::Status;
using Json = nlohmann::json;

}  // namespace desk
