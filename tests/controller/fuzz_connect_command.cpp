// The manager's JSON connect command applied to a controller without an engine: whatever the
// text, the station fields stay terminated and the command ends cleanly.

#include "controller/clivelib.h"

#include <QCoreApplication>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "fakeneighbours.cpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static int argc = 1;
    static char name[] = "fuzz_connect_command";
    static char* argv[] = { name, nullptr };
    static QCoreApplication app(argc, argv);
    static CLiveLib* lib = [] {
        auto* l = new CLiveLib;
        l->setRemotePauseMs(0);
        return l;
    }();
    if (!data)
        return 0;
    StationProfile p {};
    std::strcpy(p.name, "start");
    p.protocol = 32;
    lib->NewProfile(&p);
    lib->ConnectFromJson(QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size)));
    const StationProfile& now = lib->currentProfile();
    if (strnlen(now.name, sizeof now.name) == sizeof now.name
        || strnlen(now.server, sizeof now.server) == sizeof now.server)
        std::abort();
    return 0;
}
