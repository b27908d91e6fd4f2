#include "page_scripts.hpp"

// Generated at build time from scripts/bridge.js.
extern const std::string_view BRIDGE_SCRIPT{
#include "bridge_script.inc"
};
