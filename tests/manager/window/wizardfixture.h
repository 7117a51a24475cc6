#pragma once
// A manager window on a configuration of its own, whose wizards the tests drive page by page,
// and a second manager that reads back what a wizard saved through the manager's own loaders.

#include "common/qtwait.h"
#include "common/testsupport.h"
#include "manager/core/manager.h"
#include "manager/distribution/parameterdistribution.h"
#include "tests/manager/window/windowtest.h"

#include <QAbstractButton>
#include <QWizard>

#include <memory>

namespace windowtest
{

struct WizardFixture {
    explicit WizardFixture(bool withConfiguration = true)
    {
        program = home.fakeProgram();
        brma = home.file("studio.brma");
        if (withConfiguration) {
            QSettings c(brma, QSettings::IniFormat);
            c.setValue("Options/EmberNetworkNIC", 0);
        }
        setUp(home, program, withConfiguration ? brma : QString());
        window = std::make_unique<ManagerWindow>(nullptr, setupIn(home));
    }
    Manager& manager() { return *window->manager(); }
    ParameterDistribution& distribution() { return *window->distribution(); }

    // Next as the user presses it; false when the page stayed.
    static bool next(QWizard& w)
    {
        const int before = w.currentId();
        w.next();
        return w.currentId() != before;
    }
    static void finish(QWizard& w) { w.button(QWizard::FinishButton)->click(); }

    Home home;
    Boxes boxes;
    QString program;
    QString brma;
    std::unique_ptr<ManagerWindow> window;
};

// What a wizard's last page says its Finish will do.
template <class Page, class Wizard> QString overview(Wizard& w)
{
    return static_cast<Page*>(w.page(Wizard::ConclusionPage))->summary();
}

// A second manager (on a link of its own) that opens a configuration as the program does.
struct Readback {
    explicit Readback(const QString& brma)
    {
        global = std::make_unique<QSettings>(dir.filePath("BrenvaManager.ini"), QSettings::IniFormat);
        global->setValue("Path_To_BRMA", brma);
        Manager::Options o;
        o.global = global.get();
        o.pipeName = QStringLiteral("BRMANAGERQT-readback");
        o.ownExecutable = dir.filePath("brenva-manager");
        manager = std::make_unique<Manager>(o);
        distribution = std::make_unique<ParameterDistribution>(*manager, ParameterDistribution::AddressRegistration {});
    }
    ~Readback()
    {
        distribution.reset();
        manager.reset();
    }
    QTemporaryDir dir;
    std::unique_ptr<QSettings> global;
    std::unique_ptr<Manager> manager;
    std::unique_ptr<ParameterDistribution> distribution;
};

} // namespace windowtest
