#pragma once
// The Options dialog: shows the held value of every option (OptionStore) in its form, lets the
// user change them, and on OK checks the fields, stores everything and tells the main window
// (NewOptions). It lives for the whole run; Cancel and the close button only hide it, and each
// show refills the controls from the held values.

#include "app/options/optionsform.h"

#include <QDialog>
#include <QPointer>
#include <QRect>
#include <QStringList>

#include <memory>

class CLiveLib;
class OptionStore;
class QLineEdit;
class QSettings;
class QComboBox;

class Options : public QDialog
{
    Q_OBJECT
public:
    // lib may be null (then nothing reaches the engine controller).
    Options(QSettings& settings, CLiveLib* lib, QWidget* parent);
    ~Options() override;

    OptionStore& store() { return *m_store; }
    OptionsForm& form() { return ui; }

    // Page set: SIP only while the engine offers a SIP type; Instance always; Live Pages never.
    void updateTabs();
    void setEmberIdentity(const QString& name, int groupTag);
    void showAtTab(int tabIndex);
    void setAutoGrid(int n);
    void setEmberPort(int port);
    QString emberTagColor() const;
    int networkTabIndex() const;
    int recordingTabIndex() const;
    void retranslate();
    void fillRingtones();
    void fillNetworkInterfaces();
    void loadUploadServers();
    void loadExtraIdentities();
    void refreshStoryDestinations();
    // The folder read as the system's sound scheme (one sound file per event).
    void setSoundSchemeFolder(const QString& folder) { m_soundScheme = folder; }
    // The field that the last OK refused, or null.
    QWidget* invalidField() const { return m_invalid; }
    const QStringList& shortcutTexts() const { return m_shortcuts; }
    // What the provisioning source fetched from source (or why it could not): applied, and the
    // outcome shown under the update button.
    void provisioningArrived(const QByteArray& document, const QString& source, const QString& error);

signals:
    void NewOptions();
    void SetXTalkCompensation(bool on);
    void CheckForUpdates();
    void reloadConfig();
    void signalBackupData(QString file);
    void signalRestoreData(QString file);
    void NewPbURL(QString url);
    void hideme();

public slots:
    void on_OK_clicked();
    void on_Cancel_clicked();
    void GetPhonebookCredentials(QString& url, QString* user, QString* pw);
    void GetUploadCredentials(QString* user, QString* pw);
    void GetFTPUploadCredentials(QString* user, QString* pw);
    void NewDefaultFolder(QString folder);
    void updateUpnpInfo();

    void on_ChooseLocation_Log_clicked();
    void on_ChooseLocation_clicked();
    void on_gotoLog_clicked();
    void on_BackupData_clicked();
    void on_RestoreData_clicked();
    void doBackupData(QString filename);
    void doRestoreData(QString filename);
    void on_LoadPhonebook_clicked();
    void on_update_config_clicked();
    void on_RecordingComboChanged(int index);
    void on_RecordingFormatChanged();
    void on_SelectEmberTagColor();
    void on_playRingTone_clicked();
    void on_presence_toggled(bool on);
    void on_checkSipPlus_toggled(bool on);
    void on_sipmessages_toggled(bool on);
    void on_enableWebview_toggled(bool on);
    void on_enableSoundBites_toggled(bool on);
    void on_enablePrompter_toggled(bool on);
    void on_autoloadrec_clicked(bool checked);
    void on_autoplayfile_clicked(bool checked);
    void on_checkMXlocal_clicked();
    void on_checkMXremote_clicked();
    void on_AFT_toggled(bool checked);
    void on_AutoCallForward_toggled(bool checked);

    void on_nic_combo_ls_activated(int index);
    void on_UPNP_clicked(bool checked);
    void on_tabWidget_currentChanged(int index);
    void on_pushTestPort_clicked();

    void on_FTP_toggled(bool checked);
    void on_servers_currentIndexChanged(int index);
    void on_newServer_clicked();
    void on_removeServer_clicked();
    void on_FTPservername_editingFinished();
    void on_FTPservername_textEdited(const QString& text);
    void on_STORY_on_toggled(bool checked);
    void on_StoryDir_clicked();
    void on_extra_id_on_clicked(bool checked);
    void on_add_id_clicked();
    void on_remove_id_clicked();
    void on_extra_ids_currentIndexChanged(int newindex);
    void on_extra_id_name_textEdited(const QString& text);

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;

private:
    // Item role of a list row: its index in the store's list when it was loaded; -1 for a new row.
    static constexpr int kOriginalRow = Qt::UserRole + 1;

    void fillLanguages();
    void fillAnswerTimeouts();
    void fillStationsNrMax();
    void fillRecordModes();
    void hidePinned();
    void sizeSkinIcons();
    void interfaceChanged();
    void storeServerEdits();
    void storeIdentityEdits();
    // OK's checks; false with the first bad field marked and shown.
    bool validate();
    void markInvalid(QLineEdit* field, const QString& why);
    void clearMarks();
    void takeControls();
    void takeLists();
    bool hasUpnpClient() const;

    OptionsForm ui;
    QSettings& m_settings;
    QPointer<CLiveLib> m_lib;
    std::unique_ptr<OptionStore> m_store;
    int currentServerIndex = -1;
    int currentExtraIdIndex = -1;
    QStringList m_shortcuts;
    // The Default upload server as edited (address, directory, user, password); held on OK.
    QStringList m_defaultServer;
    QRect m_rect;
    QString m_soundScheme;
    QWidget* m_invalid = nullptr;
};
