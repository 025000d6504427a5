/*
 * Defines the module's shared name and verbose flag, initially quiet.
 */
#include "module_state.h"

namespace lvaxis {

const char *const module_name = "lvaxis";
int verbose = 0;

}  // namespace lvaxis
