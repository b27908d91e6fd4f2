// The page script that every window of the shell runs in each document,
// behind the globals its builder writes in front of it: the speech bridge,
// then the scope guard.
#pragma once

#include <string_view>

extern const std::string_view BRIDGE_SCRIPT;
