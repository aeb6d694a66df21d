#pragma once

// The characters no field or table name may hold, in the order they are reported.
// The editor and the vodbdef command apply the same rule.
inline constexpr const char *BadNameChars = " *+()!^&$#@/={}\\.,";
