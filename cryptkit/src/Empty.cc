// Keeps the plug-in buildable before its entry exists.
