#pragma once
// The station editor: creates a station or changes one, offering for the chosen connection
// type and codec exactly the channel counts, sample rates and bit rates the engine's tables
// allow. OK hands the finished record to the phonebook store (AddLocalStation) and asks to be
// hidden. The main window makes it once and keeps it. GUI thread only.

#include "engine/station.h"

#include <QDialog>
#include <QRect>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSettings;
class StationLink;
struct CodecPreset;

class addstation : public QDialog
{
    Q_OBJECT
public:
    // Neither settings nor link is owned; link may be null.
    addstation(QSettings* settings, StationLink* link, QWidget* parent = nullptr);

    // A new station from a template (the current station): no name, folder or code, unlocked,
    // no video.
    void PrepareAdd(const StationProfile* current);
    void PrepareEdit(const StationProfile* station, int book, int index);

    const StationProfile& working() const { return m_sp; }
    int book() const { return m_book; }
    int entryIndex() const { return m_index; }

signals:
    void AddLocalStation(StationProfile np, int book, int index);
    void hideme();

public slots:
    void on_Protocol_currentTextChanged(const QString&);
    void on_Format_currentTextChanged(const QString& text);
    void on_OK_clicked();
    void on_Cancel_clicked();
    void on_Name_textChanged(const QString&);
    void on_Server_textChanged(const QString&);
    void on_Bitrate_currentTextChanged(const QString& text);
    void on_Samplerate_currentTextChanged(const QString& text);
    void on_UseDefaultUser_stateChanged(int state);
    void on_AnswerFormat_activated(int);
    void on_frames_currentIndexChanged(int index);
    void on_checkVideoOn_stateChanged(int state);
    void on_channels_currentIndexChanged(int index);
    void on_pushTestPort_clicked();
    void on_checkUseDialPad_toggled(bool checked);
    void testIsServer();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void buildForm();
    void FillForm(bool full);
    // False, with the user told which field, when a text does not fit its field.
    bool ReadForm();
    void UpdateVisibility();
    void FillCodecs();
    void FillChannels();
    void FillSamplerates();
    void FillBitrates();
    void FillFrames();
    void ShowRateRows(const CodecPreset* preset);
    void updateOk();
    void tellTooLong(const QString& field, int bytes, int capacity);

    StationProfile m_sp {};
    int m_edit = 0; // 1: changing an entry
    int m_index = -1; // the entry changed, -1 when adding
    int m_book = 0;
    QRect m_geometry;
    bool m_defaultUser = false;
    QSettings* m_settings;
    StationLink* m_link;

    QLineEdit *Name, *Server, *Stun, *Title, *User, *Password, *Mount, *Description, *Jitterbuffer, *dynjitterbuffer;
    QComboBox *Protocol, *AnswerFormat, *Format, *channels, *Samplerate, *Bitrate, *frames;
    QCheckBox *checkUseDialPad, *Redial, *UseDefaultUser, *ClearMode, *pushtotalk, *autorecord, *checkVideoOn;
    QLabel *label_10, *label_protocol, *labelServer, *label_stun, *label_title, *label_user, *label_password,
        *label_mount, *label_answerformat, *label_description, *label_format, *label_samplerate, *label_bitrate,
        *label_frames, *label_jitterbuffer, *label_dynjitterbuffer;
    QPushButton *OK, *pushTestPort, *Cancel;
    QWidget* m_video; // the video rows, never shown
};
