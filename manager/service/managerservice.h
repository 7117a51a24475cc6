#pragma once
// ManagerService: the manager's service build. start() opens the global settings in the
// state folder and creates the one Manager; stop() deletes it.

#include "manager/service/servicebase.h"

#include <QCoreApplication>

#include <memory>

class Manager;
class ManagerInstanceLock;
class ParameterDistribution;
class QSettings;

class ManagerService : public QtService<QCoreApplication>
{
public:
    ManagerService(int argc, char** argv);
    ~ManagerService() override;

    static void setIdentity();

protected:
    void start() override;
    void stop() override;
    void pause() override;
    void resume() override;

private:
    std::unique_ptr<ManagerInstanceLock> m_lock;
    std::unique_ptr<QSettings> m_global;
    Manager* m_manager = nullptr;
    ParameterDistribution* m_distribution = nullptr;
};
