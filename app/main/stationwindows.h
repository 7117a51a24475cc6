#pragma once
// The station windows as the main window owns them: the chooser for the whole run, the editor
// once made, the connection wizard until the language changes, and the engine controller as
// those windows see it. GUI thread only.

#include "phonebook/connectionwizard.h"
#include "phonebook/stationlink.h"

#include <QObject>
#include <QPointer>

class CLiveLib;
class MainWindow;
class QSettings;
class addstation;
class choosestation;
class phonebookIO;
struct StationProfile;

// CLiveLib as the station windows and the dial pad see it.
class LibStationLink final : public StationLink
{
public:
    LibStationLink(CLiveLib* lib, QSettings* settings)
        : m_lib(lib)
        , m_settings(settings)
    {
    }
    bool engineRunning() const override;
    int connectState() const override;
    QString currentSipUser() const override;
    bool callActive() const override;
    void playDtmf(int key, int ms) override;
    bool resolves(const QString& host) override;
    QString audioInputText() override;
    QString audioOutputText() override;
    bool redialEnabled() const override;
    bool hasUpnp() const override;
    bool hasPublicAddress() override;
    void discoverUpnp() override;
    void testServerPort(int port) override;
    void testAndForwardPort(int port) override;
    QString publicAddress() override;

private:
    CLiveLib* m_lib;
    QSettings* m_settings;
};

class StationWindows : public QObject
{
    Q_OBJECT
public:
    StationWindows(MainWindow* main, CLiveLib* lib, phonebookIO* store, QSettings* settings);
    ~StationWindows() override;

    choosestation* chooser() const { return m_chooser; }
    addstation* editor() const { return m_editor; }
    ConnectionWizard* wizard() const { return m_wizard; }
    StationLink* link() { return &m_link; }
    // Language change: the chooser takes the new texts, the wizard is made again on next use.
    void retranslate();

public slots:
    void ChooseStations();
    void AddStation();
    void EditStation(StationProfile* station, int book, int index);
    void ShowConnectionWizard();
    void HideChooseStation();
    void HideAddStation();

private:
    void ensureStationEditor();

    MainWindow* m_main;
    CLiveLib* m_lib;
    phonebookIO* m_store;
    QSettings* m_settings;
    LibStationLink m_link;
    choosestation* m_chooser;
    addstation* m_editor = nullptr;
    QPointer<ConnectionWizard> m_wizard;
};
