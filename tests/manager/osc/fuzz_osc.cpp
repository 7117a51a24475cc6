// Datagrams from anybody on the network, read by the bridge as OSC messages and bundles and
// dispatched against a registered tree.
#include "manager/osc/oscbridge.h"
#include "manager/osc/oscmessage.h"
#include "tests/manager/osc/osctree.h"

#include <QtGlobal>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static OSC* osc = [] {
        qSetMessagePattern(QString()); // the bridge's warnings would drown the fuzzer's output
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
        auto* o = new OSC;
        registerTestTree(*o);
        return o;
    }();
    const QByteArray datagram(reinterpret_cast<const char*>(data), qsizetype(size));
    osc->parseDatagram(datagram, QHostAddress::LocalHost);
    return 0;
}
