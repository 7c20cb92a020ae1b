// A plug-in stand-in: the second version that replaces the first on disk.
#define MOD_EXPORT extern "C" __attribute__((visibility("default")))

MOD_EXPORT int ModVersion() { return 2; }
