// Result and JSON types of the framework.
#pragma once

#include <nlohmann/json.hpp>

#include "platform/result.hpp"

namespace desk {

using platform::fail;
using platform::Result;
using platform::Status;
// Objects keep the order in which their members were written: payloads such
// as the update progress have a fixed member order.
using Json = nlohmann::ordered_json;

}  // namespace desk
