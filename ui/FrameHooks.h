#pragma once

#include <functional>

// What windows of this layer need of the main frame, which sits above them.
// The frame fills these in when it loads.
namespace FrameHooks {
// The frame's CloseDB: closes the database and every other window.
inline std::function<void()> CloseDB;
}
