#pragma once
// The small modal dialog that asks what to do with a file dropped on the main window. For a
// sound file it offers to bring it into the recordings folder (copied, or decoded from MPEG
// audio into a broadcast-wave file while a bar shows the progress).

#include <QDialog>
#include <QFileInfo>
#include <QRect>
#include <QString>

#include <functional>

class CLiveLib;
class QFrame;
class QLabel;
class QProgressBar;
class QPushButton;

class ImportFile : public QDialog
{
    Q_OBJECT
public:
    explicit ImportFile(CLiveLib* lib, QWidget* parent = nullptr);

    // Runs the prepared dialog (default: modally); tests answer it instead of a user.
    using Runner = std::function<int(ImportFile&)>;
    static void setRunner(Runner runner);

    // Prepares the dialog for path and asks: 0 cancelled or closed, 1 imported, 2 for FT.
    int Choose(const QString& path, const QString& folder, bool allowFt);

    // Set by the buttons; read by the caller after the dialog closed. keptAs: where a recording
    // of the imported file's name was moved to make room (empty when none).
    QString resultPath, keptAs;

    bool isAudio() const { return m_audio; }
    QLabel* fileLabel() const { return m_labelFilename; }
    QLabel* questionLabel() const { return m_label; }
    QProgressBar* progressBar() const { return m_progressBar; }
    QPushButton* importButton() const { return m_pushButtonPlayEdit; }
    QPushButton* storyButton() const { return m_pushButtonStory; }
    QPushButton* notesButton() const { return m_pushButtonNotes; }
    QPushButton* webViewButton() const { return m_pushButtonWebView; }
    QPushButton* cancelButton() const { return m_cancel; }
    const QRect& windowRect() const { return m_windowRect; }

    // Shrinks a label's font until its text fits (7 px at least); fonts in points stay.
    static void fitLabelFont(QLabel* label);

public slots:
    void on_Cancel_clicked();
    void on_pushButton_PLAYEDIT_clicked();
    void on_pushButton_STORY_clicked();
    void on_pushButton_Notes_clicked();
    void on_pushButton_WebView_clicked();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void retranslate();

    CLiveLib* m_lib;
    QRect m_windowRect;
    bool m_audio = false;
    QFileInfo m_file;

    QFrame* m_frame = nullptr;
    QLabel* m_labelFilename = nullptr;
    QLabel* m_label = nullptr;
    QProgressBar* m_progressBar = nullptr;
    QPushButton* m_pushButtonPlayEdit = nullptr;
    QPushButton* m_pushButtonStory = nullptr;
    QPushButton* m_pushButtonNotes = nullptr;
    QPushButton* m_pushButtonWebView = nullptr;
    QPushButton* m_cancel = nullptr;
};
