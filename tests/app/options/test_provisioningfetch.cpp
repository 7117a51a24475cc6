// Provisioning as a user gets it: the Options dialog's update button fetches the object from the
// https address the user set, applies it and says when it was loaded, or shows what went wrong.
// Against Python's web server on loopback with a certificate made for the test.

#include "app/options/optionsdialog.h"
#include "app/optionswiring.h"
#include "app/shellmain.h"
#include "common/run_tool.h"
#include "common/testsupport.h"
#include "common/webserver.h"
#include "settings/optioncatalogue.h"

#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QSettings>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTest>

namespace
{

// https on one port, plain http on another; the program trusts the test's certificate.
struct ProvisioningServer : LoopbackWebServer {
    ProvisioningServer()
        : LoopbackWebServer("brenva-prov", 300)
    {
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.addCaCertificates(QSslCertificate::fromPath(folder + "/cert.pem"));
        QSslConfiguration::setDefaultConfiguration(tls);
    }
};

ProvisioningServer& web()
{
    static ProvisioningServer w;
    return w;
}

class Provisioning : public OptionsWiringTest
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(web().ready) << "the test web server did not start";
        OptionsWiringTest::SetUp();
    }
    // Presses the update button with source as the configured address; the label's text once
    // the answer is in.
    QString update(const QString& source)
    {
        QSettings& s = *w->settings();
        s.setValue("Options/ConfigOn", true); // only the user opens the gate
        s.setValue("Options/ProvisioningSources", source);
        w->ShowOptions();
        auto* label = option<QLabel>("config_lastloaded");
        option<QPushButton>("update_config")->click();
        QTest::qWaitFor([&] { return label->text() != "Loading..."; }, 20000);
        return label->text();
    }
};

} // namespace

TEST_F(Provisioning, TheUpdateButtonFetchesAndAppliesTheObject)
{
    QSignalSpy applied(w->options(), &Options::NewOptions);
    const QString shown = update(web().https("/provision.json"));
    EXPECT_TRUE(shown.startsWith("Last loaded: ")) << shown.toStdString();
    EXPECT_EQ(readOption("Options/DefaultSipServer", *w->settings()).toString(), "sip.provisioned.example");
    EXPECT_EQ(readOption("Options/SipDisplayname", *w->settings()).toString(), "Desk 4");
    EXPECT_EQ(option<QLineEdit>("sipserveredit")->text(), "sip.provisioned.example") << "the dialog shows it";
    EXPECT_EQ(applied.count(), 1) << "the program takes the new options";
    // OK keeps what arrived.
    option<QPushButton>("OK")->click();
    EXPECT_EQ(readOption("Options/DefaultSipServer", *w->settings()).toString(), "sip.provisioned.example");
}

TEST_F(Provisioning, WhatWentWrongIsShown)
{
    QSignalSpy applied(w->options(), &Options::NewOptions);
    const struct {
        QString source;
        const char* shown;
    } cases[] = {
        { QString(), "No provisioning source is set" },
        { web().http("/provision.json"), "not an https address" },
        { web().https("/nothing-here.json"), "answered 404" },
        { web().https("/provision-elsewhere"), "answered 302" },
        { web().https("/book.csv"), "" }, // not JSON: the parser's reason
        { web().https("/provision-msg.json"), "Call the help desk" },
        { QStringLiteral("https://127.0.0.1:%1/x.json").arg(testsupport::freePort(SOCK_STREAM)), "" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source.toStdString());
        const QString shown = update(c.source);
        EXPECT_NE(shown, "Loading...") << "an answer, whatever happened";
        EXPECT_TRUE(shown.contains("color:#ff2222")) << shown.toStdString();
        EXPECT_TRUE(shown.contains(QString::fromUtf8(c.shown))) << shown.toStdString();
    }
    EXPECT_EQ(applied.count(), 0) << "nothing taken";
}

int main(int argc, char** argv)
{
    return runShellTests(argc, argv);
}
