#pragma once
// What the statistics window and its graphs read of the engine controller, as one small
// interface: the program hands in the controller, tests a table of their own.

#include <QDateTime>
#include <QString>

class CLiveLib;

class StatisticsSource
{
public:
    virtual ~StatisticsSource() = default;
    virtual QString InfoText(int item) = 0;
    virtual int InfoGraphRange(int item) = 0;
    virtual qint64 connectionTimeMs() const = 0; // [ms] since the connection came up
    // Connected, and a stream runs: mic on, a file playing, listening, or a stream-only kind.
    virtual bool callRunning() const = 0;
    // The wall clock the graph files are stamped with.
    virtual QDateTime now() const { return QDateTime::currentDateTime(); }
};

// The program's controller as the statistics window sees it.
class LibStatisticsSource final : public StatisticsSource
{
public:
    explicit LibStatisticsSource(CLiveLib* lib)
        : m_lib(lib)
    {
    }
    QString InfoText(int item) override;
    int InfoGraphRange(int item) override;
    qint64 connectionTimeMs() const override;
    bool callRunning() const override;

private:
    CLiveLib* m_lib;
};
