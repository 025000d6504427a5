// State the axis module keeps between its routines: the name its messages
// carry and the verbose flag (the driver sets it on every call).
#pragma once

namespace lvaxis {

extern const char *const module_name;  // "lvaxis"
extern int verbose;

}  // namespace lvaxis
