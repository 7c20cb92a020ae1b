// Library entry of the protocol plug-in: one class, "CID_Protocol_ssl".
#include "Impl.h"
#include "PluginExports.h"

namespace {
const ClassTableEntry kClasses[] = {
    MakeClassTableEntry<tlsproto::SslProtocol>("CID_Protocol_ssl"),
};
// Loads corelib together with this library.
[[maybe_unused]] const int gCoreLoaded = DelayLoadMe();
}  // namespace

DEFINE_PLUGIN_EXPORTS(kClasses, 600)
