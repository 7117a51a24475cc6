/*
 * Ties one Manager and its ParameterDistribution to the service's start, stop, pause and resume.
 * start() takes the lock on the state folder and opens the settings, then leaves building both
 * objects to resume(). stop() and pause() delete them but keep lock and settings, so a later
 * resume() can build them again.
 */
#include "manager/service/managerservice.h"

#include "manager/core/manager.h"
#include "manager/core/managerstate.h"
#include "manager/distribution/parameterdistribution.h"
#include "manager/ember/emberprovider.h"

#include <QSettings>

ManagerService::ManagerService(int argc, char** argv)
    : QtService<QCoreApplication>(argc, argv, QStringLiteral("BrenvaManager service"))
{
}

ManagerService::~ManagerService()
{
    // The manager holds a plain pointer to the settings, so it has to be gone before the members
    // are destroyed.
    stop();
}

void ManagerService::setIdentity()
{
    QCoreApplication::setOrganizationName(QStringLiteral("Quendal"));
    QCoreApplication::setOrganizationDomain(QStringLiteral(BRENVA_ORGANISATION_DOMAIN));
    QCoreApplication::setApplicationName(QStringLiteral("BrenvaManager"));
    QCoreApplication::setApplicationVersion(QStringLiteral("6.4.6"));
}

void ManagerService::start()
{
    setIdentity();
    QSettings::setDefaultFormat(QSettings::IniFormat);
    const QString folder = managerStateFolder();
    m_lock = std::make_unique<ManagerInstanceLock>(folder);
    // Returning here leaves m_global null, so a later resume() builds nothing.
    if (!m_lock->tryLock()) {
        abortStart(0,
            QStringLiteral("Another manager (process %1) runs on %2; this one ends.")
                .arg(m_lock->holder())
                .arg(folder));
        return;
    }
    m_global = std::make_unique<QSettings>(folder + QStringLiteral("/BrenvaManager.ini"), QSettings::IniFormat);
    resume();
    logMessage(QStringLiteral("Started BR Manager service"), Success);
}

void ManagerService::stop()
{
    // The bridges go first: they are told nothing while the manager ends its instances.
    delete m_distribution;
    m_distribution = nullptr;
    delete m_manager;
    m_manager = nullptr;
}

void ManagerService::pause()
{
    stop();
}

void ManagerService::resume()
{
    // A second resume() would otherwise overwrite the pointers and leak the running pair.
    if (m_manager || !m_global)
        return;
    Manager::Options options;
    options.global = m_global.get();
    options.providerFactory = emberProviderFactory();
    m_manager = new Manager(options);
    // Built last, since it takes a reference to the manager.
    m_distribution = new ParameterDistribution(*m_manager, {});
}
