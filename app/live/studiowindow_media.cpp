// The live window's file functions: playing a sound file or play list into the connection and
// recording, with their name buttons, counters, settings keys and tick threads.

#include "app/live/studiowindow.h"
#include "app/services/xplatform.h"
#include "controller/audiostate.h"
#include "controller/clivelib.h"
#include "controller/timerthread.h"
#include "logging/log.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>

namespace
{

QSettings* settings()
{
    return xplatform::instance().settings();
}

QString timeText(int minutes, int seconds)
{
    return QString::asprintf("%d:%02d", minutes, seconds);
}

bool isPlaylist(const QString& path)
{
    return path.endsWith(QLatin1String(".lpl"), Qt::CaseInsensitive);
}

} // namespace

QString StudioWindow::recordFileDisplayName(
    const QString& pattern, const QString& baseName, int counter, const QString& station)
{
    QString s = pattern;
    s.replace(QLatin1String("%t"), QLatin1String("(..)"));
    s.replace(QLatin1String("%s"), QLatin1String("(..)"));
    s.replace(QLatin1String("%n"), QLatin1String("(%n)"));
    s.replace(QLatin1String("%n"),
        counter > 99 ? QString::number(counter) : QStringLiteral("%1").arg(counter, 3, 10, QLatin1Char('0')));
    s.replace(QLatin1String("%b"), baseName);
    s.replace(QLatin1String("%i"), baseName);
    s.replace(QLatin1String("%d"), station);
    s.replace(QLatin1Char('_'), QLatin1Char(' '));
    s.replace(QLatin1Char('.'), QLatin1Char(' '));
    s = s.simplified();
    static const QRegularExpression drop(QStringLiteral("[\\\\<>:\"/|?*%`']"));
    s.remove(drop);
    return s;
}

// ---- play ---------------------------------------------------------------------------------

void StudioWindow::on_PlayButton_toggled(bool on)
{
    if (!m_lib)
        return;
    if (on) {
        if (m_liveBits & PlayOn) {
            m_play->setChecked(false);
            return;
        }
        setStyle(m_play, QStringLiteral("PlayButtonTrying"));
        pause(40);
        if (m_lib->StartPlay(-1, 0) != 0) {
            m_play->setChecked(false);
        } else {
            setStyle(m_play, QStringLiteral("PlayButtonStop"));
            m_liveBits |= PlayOn;
        }
        refreshDisplays();
        emit DisableEditWindow();
        return;
    }
    setStyle(m_play, QStringLiteral("PlayButtonStopTrying"));
    pause(40);
    m_lib->StartPlay(-2, 0);
    setStyle(m_play, QStringLiteral("PlayButtonOff"));
    m_liveBits &= ~unsigned(PlayOn);
    refreshDisplays();
    emit StopEditPlay();
}

void StudioWindow::StartPlay(qlonglong ms)
{
    startPlayAt(ms, 0);
}

void StudioWindow::StartEditPlay(qlonglong ms)
{
    startPlayAt(ms, 1);
}

void StudioWindow::startPlayAt(qlonglong ms, int fromEditor)
{
    if (!m_lib)
        return;
    if (m_lib->StartPlay(int(ms), fromEditor) != 0) {
        m_play->setChecked(false);
    } else {
        setStyle(m_play, QStringLiteral("PlayButtonStop"));
        m_liveBits |= PlayOn;
    }
    refreshDisplays();
}

void StudioWindow::StopPlay()
{
    if (m_play->isChecked())
        m_play->setChecked(false);
    else
        on_PlayButton_toggled(false);
}

void StudioWindow::on_PlayFile_clicked()
{
    if ((m_liveBits & PlayOn) || !m_lib)
        return;
    const QString current = m_lib->playFile();
    const QString folder = current.left(current.lastIndexOf(QLatin1Char('/')));
    const QString name = QFileDialog::getOpenFileName(this, tr("Open file for playing"), folder,
        tr("All supported files (*.wav *.bwf *.lpl);;Audio files (*.wav *.bwf);;Playlist (*.lpl)"));
    NewPlayName(name);
}

void StudioWindow::NewPlayName(const QString& filename)
{
    if (!m_lib)
        return;
    if (m_liveBits & PlayOn)
        m_play->setChecked(false);
    QSettings* s = settings();
    const auto dropFile = [&] {
        m_playFile->setText(tr("Play from... press me"));
        if (s)
            s->setValue(QStringLiteral("Files/Play"), QString());
        redrawPlay();
    };
    if (!filename.isEmpty()) {
        if (m_lib->setPlayFile(filename) == 0) {
            m_playFile->setText(m_lib->playFileDisplayName());
            fitButtonText(m_playFile);
            if (s)
                s->setValue(QStringLiteral("Files/Play"), m_lib->playFile());
            redrawPlay();
            emit UpdateUploadFile(filename);
            emit ActivateMainWindow();
            refreshDisplays();
            return;
        }
        m_lib->setPlayFile(QString());
        dropFile();
        emit UpdateUploadFile(QString());
        const QString lower = filename.toLower();
        QString title, text;
        if (lower.endsWith(QLatin1String(".lpl"))) {
            title = tr("Can not load playlist");
            text = tr("Maybe a referred file doesn't exist?");
        } else if (lower.endsWith(QLatin1String(".wav")) || lower.endsWith(QLatin1String(".bwf"))) {
            title = tr("Can not load file");
            text = tr("Only 16, 24 or 32-bit files allowed.");
        }
        if (!title.isEmpty()) {
            QMessageBox box(QMessageBox::Critical, title, text, QMessageBox::NoButton, nullptr);
            runBox(box);
        }
        return;
    }
    if (m_lib->setPlayFile(QString()) != 0) {
        emit UpdateUploadFile(QString());
        dropFile();
    } else {
        m_playFile->setText(m_lib->playFileDisplayName());
        fitButtonText(m_playFile);
        emit UpdateUploadFile(m_lib->playFile());
    }
    redrawPlay();
    refreshDisplays();
}

void StudioWindow::PlayListFileNrUpdated(int)
{
    if (!m_lib)
        return;
    m_playFile->setText(m_lib->playFileDisplayName());
    if (QSettings* s = settings())
        s->setValue(QStringLiteral("Files/Play"), m_lib->playFile());
    redrawPlay();
    emit UpdateUploadFile(m_lib->playFile());
}

void StudioWindow::redrawPlay()
{
    if (!m_lib)
        return;
    m_playCounter->setText(isPlaylist(m_lib->playFile())
            ? timeText(m_lib->audioState().playMinutes(), m_lib->audioState().playSeconds())
            : QString());
}

void StudioWindow::redrawRecord()
{
    if (!m_lib)
        return;
    const bool removed = !m_lib->recording() && m_lib->lastRecordingRemoved();
    m_recordCounter->setText(m_lib->recording()
            ? timeText(m_lib->audioState().recordMinutes(), m_lib->audioState().recordSeconds())
            : removed ? tr("not kept")
                      : QStringLiteral("0:00"));
    m_recordCounter->setToolTip(
        removed ? tr("The last recording was two seconds or less and was not kept.") : QString());
}

// ---- record -------------------------------------------------------------------------------

void StudioWindow::on_RecordButton_toggled(bool on)
{
    if (!m_lib)
        return;
    if (on) {
        setStyle(m_record, QStringLiteral("RecordButtonTrying"));
        m_lib->UpdateRecordName(m_currentCaller);
        pause(250);
        if (m_lib->Record(true) != 0) {
            m_record->setChecked(false);
        } else {
            setStyle(m_record, QStringLiteral("RecordButtonOn"));
            m_liveBits |= RecordOn;
            if (!m_lib->micOn() && m_lib->connectState() < ConnectStreaming) {
                // The button is red, but the recording takes only what the mic or a call
                // brings; a file without either is dropped as too short when it stops.
                QMessageBox box(QMessageBox::Information, tr("Record"),
                    tr("Nothing is being recorded yet: the mic is off and there is no call.\n"
                       "The recording starts when you switch the mic on or a call comes in."),
                    QMessageBox::Ok, nullptr);
                box.setObjectName(QStringLiteral("recordingwaits"));
                runBox(box);
            }
        }
        refreshDisplays();
        return;
    }
    m_lib->Record(false);
    setStyle(m_record, QStringLiteral("RecordButtonOff"));
    m_liveBits &= ~unsigned(RecordOn);
    refreshDisplays();
    m_lib->UpdateRecordName(recordNameSetting());
}

QString StudioWindow::recordNameSetting()
{
    // A name the user never chose is the language's.
    QSettings* s = settings();
    const QString name = s ? s->value(QStringLiteral("Files/Record")).toString() : QString();
    return name.isEmpty() ? tr("Recording") : name;
}

void StudioWindow::followDefaultRecordName()
{
    if (!m_lib || (m_liveBits & RecordOn) || m_recordFolder.isEmpty())
        return;
    const QString name = recordNameSetting();
    if (name == m_lib->recordBaseName() || m_lib->recordFolder() != m_recordFolder)
        return;
    if (QSettings* s = settings(); s && !s->value(QStringLiteral("Files/Record")).toString().isEmpty())
        return;
    if (m_lib->SetRecordFile(m_recordFolder, name, -1, m_recordFormat) == 0) {
        m_recordFile->setText(recordFileDisplayName(
            m_lib->recordPattern(), m_lib->recordBaseName(), m_lib->recordCounter(), m_lib->CurrentStationName()));
        fitButtonText(m_recordFile);
    }
}

void StudioWindow::on_RecordFile_clicked()
{
    if (m_liveBits & RecordOn)
        return;
    const QString name = recordNameSetting();
    emit ChooseName(this, "1NewRecordName(QString,QString)", tr("Choose file to record to..."), tr("Project Name"),
        tr("Construct a name for your new recordings:"), name, m_recordFormat);
}

void StudioWindow::NewRecordName(const QString& name, const QString& format)
{
    if (!m_lib || name.isEmpty())
        return;
    if (name == m_lib->recordBaseName() && m_recordFolder == m_lib->recordFolder() && m_recordFormat == format)
        return;
    if (m_lib->SetRecordFile(m_recordFolder, name, -1, format) != 0)
        return;
    m_recordFile->setText(recordFileDisplayName(
        m_lib->recordPattern(), m_lib->recordBaseName(), m_lib->recordCounter(), m_lib->CurrentStationName()));
    fitButtonText(m_recordFile);
    m_recordFormat = format;
    if (QSettings* s = settings()) {
        s->setValue(QStringLiteral("Files/RecordFormat"), format);
        s->setValue(QStringLiteral("Files/Record"), name);
        s->setValue(QStringLiteral("Files/RecordNr"), m_lib->recordCounter());
    }
    NewPlayName(QString());
}

void StudioWindow::setRecordFolder(const QString& folder)
{
    if (folder == m_recordFolder)
        return;
    const QString previous = m_recordFolder;
    m_recordFolder = folder;
    if (!folder.isEmpty())
        QDir().mkpath(folder);
    if (previous.isEmpty()) {
        // The first folder: both names are read from the settings.
        refreshNames();
        return;
    }
    if (!m_lib)
        return;
    QSettings* s = settings();
    const QString name = recordNameSetting();
    if (m_lib->SetRecordFile(folder, name, -1, m_recordFormat) == 0) {
        m_recordFile->setText(recordFileDisplayName(
            m_lib->recordPattern(), m_lib->recordBaseName(), m_lib->recordCounter(), m_lib->CurrentStationName()));
        if (s)
            s->setValue(QStringLiteral("Files/RecordNr"), m_lib->recordCounter());
    }
}

void StudioWindow::RecordFileIncremented(int counter)
{
    if (!m_lib)
        return;
    m_recordFile->setText(
        recordFileDisplayName(m_lib->recordPattern(), m_lib->recordBaseName(), counter, m_lib->CurrentStationName()));
    redrawRecord();
    QSettings* s = settings();
    if (s)
        s->setValue(QStringLiteral("Files/RecordNr"), counter);
    const QString play = m_lib->playFileDisplayName();
    if (!play.isEmpty()) {
        m_playFile->setText(play);
        redrawPlay();
        if (s)
            s->setValue(QStringLiteral("Files/Play"), m_lib->playFile());
    }
}

void StudioWindow::refreshNames()
{
    if (m_recordFolder.isEmpty() || !m_lib)
        return;
    QSettings* s = settings();
    if (!s)
        return;
    const QString play = s->value(QStringLiteral("Files/Play")).toString();
    if (!play.isEmpty() && QFileInfo(play).isFile() && !(m_liveBits & PlayOn) && m_lib->setPlayFile(play) == 0) {
        m_playFile->setText(m_lib->playFileDisplayName());
        redrawPlay();
    }
    const QString name = recordNameSetting();
    m_recordFormat = s->value(QStringLiteral("Files/RecordFormat"), m_recordFormat).toString();
    if (m_recordFormat.isEmpty())
        m_recordFormat = QStringLiteral("%b_%n");
    const int counter = s->value(QStringLiteral("Files/RecordNr"), -1).toInt();
    if (!(m_liveBits & RecordOn) && m_lib->SetRecordFile(m_recordFolder, name, counter, m_recordFormat) == 0) {
        m_recordFile->setText(recordFileDisplayName(
            m_lib->recordPattern(), m_lib->recordBaseName(), m_lib->recordCounter(), m_lib->CurrentStationName()));
        redrawRecord();
    }
}

// ---- tick threads -------------------------------------------------------------------------

void StudioWindow::StartStopTimer(int type, int ms)
{
    qInfo("startstoptimer %d", type);
    TimerThread* t = type == 0 || type == 1 ? m_recordTimer : type == 2 || type == 3 ? m_playTimer : nullptr;
    if (!t)
        return;
    if (type == 1 || type == 3) {
        t->setInterval(0);
        return;
    }
    // A thread told to stop may still be in its last sleep: let it end, then start afresh, so
    // the new ticks are not lost. Never from the tick thread itself.
    if (t->isRunning() && t->interval() == 0 && QThread::currentThread() != t)
        t->wait();
    t->setInterval(ms);
    if (!t->isRunning())
        t->start();
}

void StudioWindow::myplayTimer()
{
    // The play thread: one refill; at the end of the file the thread ends.
    if (m_lib && !m_lib->myplayTimer())
        m_playTimer->setInterval(0);
}
