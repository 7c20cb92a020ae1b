// The debug trace library (being written).
#include "Trace.h"
