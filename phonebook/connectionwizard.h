#pragma once
// The connection wizard: walks the user through the two common plain-RTP set-ups and turns the
// answers into one new station of the local book, either a client that streams to a fixed
// address and port or a server that waits on a local port. Finish adds the station through the
// store and asks the live window to connect to it. GUI thread only.

#include "engine/station.h"

#include <QWizard>
#include <QWizardPage>

class QLabel;
class QLineEdit;
class QPushButton;
class QSettings;
class StationLink;

class ConnectionWizard : public QWizard
{
    Q_OBJECT
public:
    enum PageId {
        IntroPageId = 0,
        RtpClientPageIpPortId,
        RtpClientPageCodecId,
        RtpClientPageAudioIOId,
        RtpClientPageNameId,
        RtpClientConclusionPageId,
        RtpServerCheckUPNPId,
        RtpServerPagePortId,
        RtpServerPageCodecId,
        RtpServerPageJitterId,
        RtpServerPageAudioIOId,
        RtpServerPageNameId,
        RtpServerConclusionPageId,
    };

    // Neither is owned; link may be null (no address look-up, no device texts).
    ConnectionWizard(QSettings* settings, StationLink* link, QWidget* parent = nullptr);

    StationLink* link() const { return m_link; }
    QSettings* settings() const { return m_settings; }
    // Tells the user why a page cannot be left; tests read the last text.
    void refuse(const QString& text);
    const QString& lastRefusal() const { return m_lastRefusal; }
    // The station Finish makes from the answers.
    StationProfile station() const;

signals:
    void AddLocalStation(StationProfile np, int book, int index);
    void ConnectNewStation();
    void SelectAudio();
    void SelectNetwork();

public slots:
    void AudioIOSelected();
    void showHelp();
    void accept() override;

private:
    QSettings* m_settings;
    StationLink* m_link;
    QString m_lastRefusal;
};

// The pages, in the order of their ids. Each reads and writes its answers through the wizard's
// fields.
class WizardPageBase : public QWizardPage
{
    Q_OBJECT
public:
    using QWizardPage::QWizardPage;

protected:
    ConnectionWizard* cw() const { return static_cast<ConnectionWizard*>(wizard()); }
};

class IntroPage : public WizardPageBase
{
    Q_OBJECT
public:
    explicit IntroPage(QWidget* parent = nullptr);
    int nextId() const override;
};

class RtpClientPageIpPort : public WizardPageBase
{
    Q_OBJECT
public:
    explicit RtpClientPageIpPort(QWidget* parent = nullptr);
    int nextId() const override { return ConnectionWizard::RtpClientPageCodecId; }
    bool validatePage() override;
};

class RtpClientPageCodec : public WizardPageBase
{
    Q_OBJECT
public:
    explicit RtpClientPageCodec(QWidget* parent = nullptr);
    int nextId() const override { return ConnectionWizard::RtpClientPageAudioIOId; }
};

// The audio page of both roads.
class AudioIOPage : public WizardPageBase
{
    Q_OBJECT
public:
    AudioIOPage(bool server, QWidget* parent = nullptr);
    int nextId() const override
    {
        return m_server ? ConnectionWizard::RtpServerPageNameId : ConnectionWizard::RtpClientPageNameId;
    }
    void initializePage() override;

private:
    bool m_server;
    QLineEdit *m_input, *m_output;
    QPushButton* m_select;
};

// The station-name page of both roads.
class NamePage : public WizardPageBase
{
    Q_OBJECT
public:
    NamePage(bool server, QWidget* parent = nullptr);
    int nextId() const override
    {
        return m_server ? ConnectionWizard::RtpServerConclusionPageId : ConnectionWizard::RtpClientConclusionPageId;
    }
    void initializePage() override;
    bool validatePage() override;
    // Filled: not empty (the toolkit alone would take any change from the first proposal).
    bool isComplete() const override;

private:
    bool m_server;
    QLineEdit* m_name;
};

class RtpClientConclusionPage : public WizardPageBase
{
    Q_OBJECT
public:
    explicit RtpClientConclusionPage(QWidget* parent = nullptr);
    int nextId() const override { return -1; }
    void initializePage() override;

private:
    QLabel *m_station, *m_audio, *m_codec;
};

class RtpServerCheckUPNP : public WizardPageBase
{
    Q_OBJECT
public:
    explicit RtpServerCheckUPNP(QWidget* parent = nullptr);
    int nextId() const override { return ConnectionWizard::RtpServerPagePortId; }
    void initializePage() override;

private:
    QPushButton* m_enable;
};

class RtpServerPagePort : public WizardPageBase
{
    Q_OBJECT
public:
    explicit RtpServerPagePort(QWidget* parent = nullptr);
    int nextId() const override;
    void initializePage() override;
    bool validatePage() override;
};

class RtpServerPageCodec : public WizardPageBase
{
    Q_OBJECT
public:
    explicit RtpServerPageCodec(QWidget* parent = nullptr);
    int nextId() const override { return ConnectionWizard::RtpServerPageJitterId; }
};

class RtpServerPageJitter : public WizardPageBase
{
    Q_OBJECT
public:
    explicit RtpServerPageJitter(QWidget* parent = nullptr);
    int nextId() const override { return ConnectionWizard::RtpServerPageAudioIOId; }
};

class RtpServerConclusionPage : public WizardPageBase
{
    Q_OBJECT
public:
    explicit RtpServerConclusionPage(QWidget* parent = nullptr);
    int nextId() const override { return -1; }
    void initializePage() override;

public slots:
    void doReachableTest();

private:
    QLabel *m_first, *m_station, *m_audio, *m_codec, *m_advice;
    QLineEdit* m_address;
    QPushButton *m_whatIsMyAddress, *m_test;
};
