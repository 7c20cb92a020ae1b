// A shared object without resources, for the test of a resource folder
// holding files that are no resource modules.
extern "C" __attribute__((visibility("default"))) int NoResources() { return 1; }
