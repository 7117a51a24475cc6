#pragma once
// The answering machine's window: the greeting table (start message, beep, end message and any
// other greeting), the table of the callers' messages, a small player for both, the play level,
// recording a greeting, the maximum message time and the ON button that runs the answering
// sequence.
//
// The window plays and records nothing itself: it asks the live window to load, start and stop
// the controller's player and to record, and follows the controller's signals. The main window
// makes it on the first show, wires it (app/main/mainwindow_answer.cpp) and only hides it.

#include "media/answering/answersequence.h"
#include "media/answering/greetingfiles.h"

#include <QDialog>
#include <QRect>
#include <QString>

#include <functional>

class CLiveLib;
class QAction;
class QFileSystemWatcher;
class QLabel;
class QLineEdit;
class QMessageBox;
class QPushButton;
class QSlider;
class QTableWidget;
class QTableWidgetItem;
class QToolButton;

class Answer : public QDialog, private AnswerPort
{
    Q_OBJECT
public:
    // The play behaviours of a row, numbered as the sound-file player's.
    enum e_playmode { PlayToggleFromStart = 1, PlayFromStart = 2, PlayToggleRewound = 3, PlayToggle = 4 };

    // greetingsFolder and messagesFolder: empty takes the program's ("Greetings" in the data
    // folder, "Messages" in the user's music folder).
    Answer(CLiveLib* lib, QWidget* parent = nullptr, const QString& greetingsFolder = QString(),
        const QString& messagesFolder = QString());
    ~Answer() override;

    // Every box of this window runs through here: the default runs it modally; the main window
    // prepares it, tests answer it.
    using BoxRunner = std::function<int(QMessageBox&)>;
    static void setBoxRunner(BoxRunner runner);
    // The import's file choice (default: a file dialog); tests answer it.
    using FileChooser = std::function<QString(QWidget* parent, const QString& caption, const QString& folder)>;
    static void setFileChooser(FileChooser chooser);

    void PrepareShow();
    void Retranslate();

    AnswerSequence& sequence() { return m_sequence; }
    const GreetingFiles& greetings() const { return m_greetings; }
    const QString& messagesFolder() const { return m_messagesFolder; }
    const QString& currentFile() const { return m_currentFile; }
    bool isPlaying() const { return m_playing; }
    qint64 position() const { return m_position; }
    int state() const { return m_sequence.state(); }
    QTableWidget* greetingsTable() const { return m_greetingsTable; }
    QTableWidget* messageTable() const { return m_messageTable; }
    QLineEdit* maxTimeField() const { return m_editMaxTime; }
    QToolButton* onButton() const { return m_pushON; }
    QToolButton* recordButton() const { return m_recButton; }
    QLabel* playCounter() const { return m_playcounter; }
    // The file of a table row (the path its row widget holds); empty when none.
    static QString rowFile(const QTableWidgetItem* item);

    void loadGreetings();
    void updateTable(const QString& folder, QTableWidget* table);
    // Replaces the selected greeting with file: false, and the user told why, when it is refused.
    bool importGreeting(const QString& file);

signals:
    void hideme();
    void NewPlayFile(QString path);
    void MessagerPlay(qlonglong ms);
    void MessageStop();
    void doMic(bool on);
    void doConnect(bool on);
    void doMicmute(bool on);

public slots:
    void newfileselected(QString nf, int index);
    void redrawPlay();
    void newPlayingSample(int ms);
    void PlayerStarted();
    void PlayerStopped();
    void UpdateCall(QString name, int state);
    void on_PlayButton_pressed();
    void on_StopButton_pressed();
    void PlayCurrent(int mode);
    void on_itemMessagePressed(QTableWidgetItem* item);
    void on_itemMessageDoublePressed(QTableWidgetItem* item);
    void on_PlayLevel_valueChanged(int value);
    void on_editMaxTime_editingFinished();
    void closeWindow();
    void on_currentMessageItemChanged(QTableWidgetItem* current, QTableWidgetItem* previous);
    void on_dirContentsChanged(const QString& path);
    void on_ImportMessage();
    void on_DefaultMessage();
    void on_RemoveMessage();
    void on_RecButton_toggled(bool checked);
    void on_pushON_clicked(bool checked);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    // AnswerPort: what the sequence asks of the live window and the controller.
    void loadPlayFile(const QString& path) override;
    QString loadedFile() const override { return m_currentFile; }
    qint64 loadedLengthMs() const override { return m_length; }
    void startPlaying() override;
    void stopPlaying() override;
    bool playing() const override { return m_playing; }
    bool playerRunning() const override;
    void setRecording(bool on) override;
    bool recording() const override;
    void setRecordMode(int mode) override;
    void setRecordTarget(const QString& folder, const QString& baseName, int counter, const QString& pattern) override;
    void announceRecordCounter(int counter) override;
    bool connectionActive() const override;
    int connectState() const override;
    void connectStation(bool on) override;
    void muteMic(bool mute) override;
    void endCall() override;
    void applyPlayerRouting(int mode) override;
    void showOn(bool on) override;
    void showSound(int role) override;

    void buildForm();
    void restoreSettings();
    void saveSettings();
    // setChecked: the play button's check state follows too.
    void togglePlay(bool setChecked = true);
    void refreshPlayButton(bool setChecked = true);
    void updateActions();
    void appendRow(QTableWidget* table, const QString& file, bool makeCurrent);
    void nameGreetingRow(QTableWidgetItem* item);
    void selectLoadedFile(const QString& path);
    void clearCurrent(QTableWidget* table);
    void showLevelLabel(int value);
    qint64 controllerLengthMs() const;
    int runBox(QMessageBox& box);
    // The controller records into file.
    bool messageInUse(const QString& file) const;

    CLiveLib* m_lib;
    GreetingFiles m_greetings;
    QString m_messagesFolder;
    AnswerSequence m_sequence;
    QString m_currentFile;
    bool m_playing = false;
    bool m_stoppingForSequence = false; // the sequence's own stop: no end of its sound
    qint64 m_position = -1; // [ms]; -1 from the start
    qint64 m_length = 0; // [ms] of m_currentFile; 0 none
    QRect m_geometry;

    // form
    QLabel* m_label = nullptr;
    QToolButton* m_recButton = nullptr;
    QSlider* m_playLevel = nullptr;
    QLabel* m_playcounter = nullptr;
    QPushButton* m_stopButton = nullptr;
    QPushButton* m_playButton = nullptr;
    QToolButton* m_pushON = nullptr;
    QToolButton* m_toolDefault = nullptr;
    QLabel* m_greetingsLabel = nullptr;
    QToolButton* m_toolImport = nullptr;
    QTableWidget* m_greetingsTable = nullptr;
    QLabel* m_messagesLabel = nullptr;
    QToolButton* m_toolRemoveMessage = nullptr;
    QTableWidget* m_messageTable = nullptr;
    QLabel* m_maxTimeLabel = nullptr;
    QLineEdit* m_editMaxTime = nullptr;
    QLabel* m_secLabel = nullptr;
    QLabel* m_levelLabel = nullptr;
    QAction* m_deleteAction = nullptr;
    QAction* m_importAction = nullptr;
    QAction* m_defaultAction = nullptr;
    QFileSystemWatcher* m_watcher = nullptr;
};
