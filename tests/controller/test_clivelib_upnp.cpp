// CLiveLib's UPnP side: nothing while UPnP is off; with it on, the client of the selected
// interface, the public-address answer and the network test report (escaped, with the
// diagnosis the client gives).

#include "controller/clivelib.h"
#include "controller/fakehost.h"
#include "controller/net/upnpio.h"

#include <QCoreApplication>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <mutex>

namespace
{

std::mutex g_lock;
QStringList g_log;
void keep(QtMsgType, const QMessageLogContext&, const QString& text)
{
    std::lock_guard l(g_lock);
    g_log << text;
}
QString reportLine()
{
    std::lock_guard l(g_lock);
    for (const QString& s : g_log)
        if (s.startsWith(QLatin1String("Network Test:")))
            return s;
    return {};
}

} // namespace

TEST(ControllerUpnp, OffMeansNoClientAndNoResult)
{
    CLiveLib lib { fakeHost() };
    lib.SelectNetworkInterface(-1, false);
    EXPECT_EQ(lib.upnp(), nullptr);
    EXPECT_FALSE(lib.HasPublicAddress());
    lib.TestServerPort(5004, false); // no client: nothing, no result
    lib.DiscoverUPnP();
    lib.slot_NewPortForwardRules(QString(), {});
}

TEST(ControllerUpnp, ReportOfAFailedTest)
{
    CLiveLib lib { fakeHost() };
    lib.SelectNetworkInterface(-1, true);
    ASSERT_NE(lib.upnp(), nullptr);
    UPnPio* u = lib.upnp();
    QSignalSpy ui(&lib, &CLiveLib::updateUpnpUi);
    lib.slot_NewPortForwardRules(QString(), {});
    EXPECT_EQ(ui.count(), 1);
    EXPECT_EQ(lib.HasPublicAddress(), u->publicIPv4());

    qInstallMessageHandler(keep);
    lib.slot_testServerPortResult(false, 5004, false);
    qInstallMessageHandler(nullptr);
    const QString r = reportLine();
    EXPECT_TRUE(
        r.contains(QLatin1String("<b>Port 5004 is not reachable on IPv4</b><br>No UPNP router response<br><br>")))
        << r.toStdString();
    EXPECT_TRUE(r.contains(QLatin1String("UPnP capable: <b>no</b>")));
    EXPECT_TRUE(r.contains(QLatin1String("Network part of community router: <b>unknown</b>")));
    if (u->publicIPv4())
        EXPECT_TRUE(r.contains(QLatin1String("Server reachable on IPv4:<br><b>") + u->externalAddress(false)));
    else
        EXPECT_TRUE(r.contains(QLatin1String("Known Global IPv4: <b></b>")));
    // Replaced with a new client on the next selection; off again removes it.
    lib.SelectNetworkInterface(-1, false);
    EXPECT_EQ(lib.upnp(), nullptr);
}

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
