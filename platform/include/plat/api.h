#pragma once
// Export macro of the platform library (platform.so).
#define PLAT_API __attribute__((visibility("default")))
