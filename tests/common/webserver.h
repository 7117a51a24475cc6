#pragma once
// The test web server (tests/phonebook/pbserver.py) on loopback for the whole test program:
// https on one port with a certificate made for the run, plain http on another.

#include "common/run_tool.h"
#include "common/testsupport.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <string>

#include <sys/socket.h>

struct LoopbackWebServer {
    // folderTag names the scratch folder; seconds bounds the server's life.
    LoopbackWebServer(const char* folderTag, int seconds)
    {
        folder = QString::fromStdString(testsupport::tempDir(folderTag));
        const testtool::Result cert = testtool::run("openssl req -x509 -newkey rsa:2048 -nodes -keyout "
                + testtool::quoted(folder + "/key.pem") + " -out " + testtool::quoted(folder + "/cert.pem")
                + " -days 2 -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1",
            60);
        if (cert.exit != 0)
            return;
        httpsPort = testsupport::freePort(SOCK_STREAM);
        httpPort = testsupport::freePort(SOCK_STREAM);
        while (httpPort == httpsPort)
            httpPort = testsupport::freePort(SOCK_STREAM);
        const std::string script
            = qEnvironmentVariable("BRENVA_SOURCE_DIR").toStdString() + "/tests/phonebook/pbserver.py";
        server.start({ qEnvironmentVariable("BRENVA_PYTHON", "python3").toStdString(), script,
                         std::to_string(httpsPort), std::to_string(httpPort), folder.toStdString(),
                         (folder + "/cert.pem").toStdString(), (folder + "/key.pem").toStdString() },
            (folder + "/server.log").toStdString(), seconds);
        ready = testsupport::waitPort("127.0.0.1", httpsPort, 10000, SOCK_STREAM)
            && testsupport::waitPort("127.0.0.1", httpPort, 10000, SOCK_STREAM);
    }
    QString https(const QString& path) const
    {
        return QStringLiteral("https://127.0.0.1:%1%2").arg(httpsPort).arg(path);
    }
    QString http(const QString& path) const { return QStringLiteral("http://127.0.0.1:%1%2").arg(httpPort).arg(path); }
    // What the server was asked, a line a request.
    QByteArray requests() const
    {
        return QByteArray::fromStdString(testsupport::readFile((folder + "/requests.log").toStdString()));
    }

    QString folder;
    int httpsPort = 0, httpPort = 0;
    bool ready = false;
    testsupport::ChildProcess server;
};
