#pragma once
// The service framework: one program that runs as a systemd service (in the foreground, with
// readiness and watchdog notifications and its messages in the journal), runs in the console
// for debugging, and installs, removes, starts, stops and queries its own unit from its
// command line. Pause, resume and user commands have no counterpart under systemd and are
// refused with that reason.

#include "manager/service/servicecontroller.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

class QtServiceBase
{
public:
    enum MessageType { Success = 0, Error = 1, Warning = 2, Information = 3 };

    QtServiceBase(int argc, char** argv, const QString& name);
    virtual ~QtServiceBase();
    QtServiceBase(const QtServiceBase&) = delete;
    QtServiceBase& operator=(const QtServiceBase&) = delete;

    QString serviceName() const { return m_name; }
    QString serviceDescription() const { return m_description; }
    void setServiceDescription(const QString& text) { m_description = text; }
    int startupType() const { return m_startupType; } // 0 automatic (enabled at install), 1 manual
    void setStartupType(int type) { m_startupType = type; }

    // Carries out the option of the command line, or runs the service.
    int exec();
    // One entry for the journal, at the syslog priority of the type.
    void logMessage(const QString& message, int type = Success, int id = 0, uint category = 0,
        const QByteArray& data = QByteArray());
    static QtServiceBase* instance();
    // Whether systemd started this process as a service.
    static bool startedByServiceManager();
    // The help text for program.
    static QString helpText(const QString& program);

protected:
    virtual void start() = 0;
    virtual void stop() { }
    virtual void pause() { }
    virtual void resume() { }
    virtual void processCommand(int code) { }
    virtual void createApplication(int& argc, char** argv) = 0;
    virtual int executeApplication() = 0;
    virtual void deleteApplication() = 0;
    // From start(): the service cannot run; the loop ends with exitCode, no readiness is sent.
    void abortStart(int exitCode, const QString& why);
    const QStringList& arguments() const { return m_args; }

private:
    int run();

    int m_argc;
    char** m_argv;
    QString m_name;
    QString m_description;
    int m_startupType = 1;
    QStringList m_args;
    bool m_aborted = false;
};

template <typename Application> class QtService : public QtServiceBase
{
public:
    QtService(int argc, char** argv, const QString& name)
        : QtServiceBase(argc, argv, name)
    {
    }
    ~QtService() override { delete m_app; }

protected:
    Application* application() const { return m_app; }
    void createApplication(int& argc, char** argv) override { m_app = new Application(argc, argv); }
    int executeApplication() override { return m_app->exec(); }
    void deleteApplication() override
    {
        delete m_app;
        m_app = nullptr;
    }

private:
    Application* m_app = nullptr;
};
