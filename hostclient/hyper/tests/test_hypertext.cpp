#include "HyperTest.h"
TEST(Placeholder, Empty) {}
