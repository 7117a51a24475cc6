#pragma once
// What Python's csv module reads from a file, as JSON rows: an outside reader of the graph files.

#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QString>
#include <gtest/gtest.h>

#include <cstdio>

inline QJsonArray csvRows(const QString& path)
{
    QProcess p;
    p.start(QStringLiteral("/usr/bin/python3"),
        { QStringLiteral("-c"),
            QStringLiteral("import csv,json,sys\nwith open(sys.argv[1], newline='') as f: "
                           "print(json.dumps(list(csv.reader(f))))"),
            path });
    if (!p.waitForFinished(10000) || p.exitCode() != 0) {
        ADD_FAILURE() << "python3 csv failed: " << p.readAllStandardError().toStdString();
        return {};
    }
    const QByteArray out = p.readAllStandardOutput();
    if (qEnvironmentVariableIsSet("SHOW_CSV"))
        std::fprintf(stderr, "%s: %s", qPrintable(path), out.constData());
    return QJsonDocument::fromJson(out).array();
}
