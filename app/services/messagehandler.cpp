// Turns the toolkit's diagnostic messages into log lines. Called from any thread; it only
// hands the formatted line to the thread-safe log function.
#include "logging/log.h"

#include <QDateTime>
#include <QString>

void brenvaMessageHandler(QtMsgType type, const QMessageLogContext& context, const QString& msg)
{
    if (msg.contains(QLatin1String("libpng warning")))
        return;
    const char* kind = nullptr;
    QString text = msg;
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
        kind = "Warning";
        break;
    case QtCriticalMsg:
        kind = "Critical";
        text += where;
        level = 1;
        flush = true;
        break;
    case QtFatalMsg:
        kind = "Fatal";
        text += where;
        level = 1;
        flush = true;
        break;
    case QtInfoMsg:
        kind = "Info";
        break;
    default:
        return;
    }
    text.replace(QLatin1Char('\n'), QLatin1Char(' ')).replace(QLatin1Char('\r'), QLatin1Char(' '));
    // The row's columns come from the format: a '|' in the message is text.
    log_printf(level, "|%s|%s| %s", QDateTime::currentDateTime().toString(Qt::ISODate).toUtf8().constData(), kind,
        text.toUtf8().constData());
    if (flush)
        log_flush();
}
