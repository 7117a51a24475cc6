#include "app/services/logsetup.h"

#include "app/services/xplatform.h"
#include "logging/log.h"
#include "logging/logfilename.h"

#include <QFileInfo>
#include <QSettings>
#include <QTimer>

void brenvaMessageHandler(QtMsgType type, const QMessageLogContext& context, const QString& msg);

LogSetup::LogSetup(QObject* parent, Clock clock)
    : QObject(parent)
    , m_clock(clock ? std::move(clock) : Clock([] { return QDateTime::currentDateTime(); }))
{
}

int LogSetup::midnightInterval() const
{
    return m_midnight && m_midnight->isActive() ? m_midnight->interval() : -1;
}

void LogSetup::apply(bool windowVisible)
{
    QSettings* settings = xplatform::instance().settings();
    int level = settings ? settings->value(QStringLiteral("Options/LoggingLevel"), 0).toInt() : 0;
    const int days = settings ? settings->value(QStringLiteral("Options/LoggingDays"), 0).toInt() : 0;
    const QString folder = xplatform::instance().GetPath(xplatform::Log);

    if (level < 1)
        qInstallMessageHandler(nullptr);
    else
        qInstallMessageHandler(brenvaMessageHandler);
    level = std::max(level, 0);

    const QDateTime now = m_clock();
    m_file = logFileName(folder, days, now.date());
    if (days > 0) {
        log_configure(level, m_file.toLocal8Bit().constData());
        QFileInfo info(m_file);
        if (info.exists() && logFileIsStale(days, info.lastModified().date(), now.date()))
            log_truncate();
        if (!m_midnight) {
            m_midnight = new QTimer(this);
            m_midnight->setSingleShot(true);
            connect(m_midnight, &QTimer::timeout, this, [this] { apply(true); });
        }
        const qint64 sinceMidnight = now.isValid() ? now.time().msecsSinceStartOfDay() : 0;
        m_midnight->start(static_cast<int>(86401000 - sinceMidnight));
    } else {
        log_configure(level, m_file.toLocal8Bit().constData());
        if (!windowVisible)
            log_truncate();
    }
    log_printf(1, "||Log|' csv value sperarator |'");
    log_printf(1, "||Log| csv text delimiter ' ");
    log_printf(1, "||Log| Level Set to %d", level);
}
