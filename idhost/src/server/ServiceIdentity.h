#pragma once
// The service's identity, shared by the program and the build step that
// writes the unit file installed with the suite.
constexpr char kServiceName[] = "IdHost";
constexpr char kDisplayName[] = "Fenmark fingerprint software server";
