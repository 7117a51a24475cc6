// Turns the toolkit's diagnostic messages into log lines. Called from any thread; it only
// hands the formatted line to the thread-safe log function.
#include "logging/log.h"

#include <QDateTime>
#include <QString>

void brenvaMessageHandler(QtMsgType type, const QMessageLogContext& context, const QString& msg)
{
    if (msg.contains(QLatin1String("libpng warning")))
        return;
    QString line = QDateTime::currentDateTime().toString(Qt::ISODate) + QLatin1Char('|');
    int level = 2;
    bool flush = false;
    const QString where = QStringLiteral(" (%1:%2, %3)")
                              .arg(QString::fromUtf8(context.file ? context.file : ""))
                              .arg(context.line)
                              .arg(QString::fromUtf8(context.function ? context.function : ""));
    switch (type) {
    case QtWarningMsg:
        if (msg.contains(QLatin1String("QSocketNotifier")))
            return;
        line += QStringLiteral("Warning| ") + msg;
        break;
    case QtCriticalMsg:
        line += QStringLiteral("Critical| ") + msg + where;
        level = 1;
        flush = true;
        break;
    case QtFatalMsg:
        line += QStringLiteral("Fatal| ") + msg + where;
        level = 1;
        flush = true;
        break;
    case QtInfoMsg:
        line += QStringLiteral("Info| ") + msg;
        break;
    default:
        return;
    }
    line.replace(QLatin1Char('\n'), QLatin1Char(' ')).replace(QLatin1Char('\r'), QLatin1Char(' '));
    log_printf(level, "|%s", line.toUtf8().constData());
    if (flush)
        log_flush();
}
