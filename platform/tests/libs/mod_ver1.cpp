// A plug-in stand-in: first version of a library that a test replaces on disk.
#define MOD_EXPORT extern "C" __attribute__((visibility("default")))

MOD_EXPORT int ModVersion() { return 1; }
