/*
 * Defines this library's own copy of the counter, named b.
 */
#include "mod_twin.h"

int gModTwinCount = 0;
MOD_EXPORT const char* ModTwinName() { return "b"; }
