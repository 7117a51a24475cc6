// The editor's transport (play, stop, fast scan, kicks, jumps), the setting of the selection,
// the time and overview displays, zooming, and the hand-over of a changed selection to the
// stored files.

#include "app/media/editor/editorwidgets.h"
#include "app/media/editor/editorwindow.h"
#include "app/media/editor/envelope.h"
#include "engine/livelib.h"
#include "media/playlistfile.h"
#include "video/previewwindow.h"

#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
#include <QTreeView>

#include <cstdlib>

using envelope::kPointMs;

void Edit::SetControlsDisabled(bool d)
{
    m_controlbuttons->setDisabled(d);
    if (m_fileModel)
        m_fileView->setDisabled(d);
    if (m_playlistModel)
        m_playlistView->setDisabled(d);
    for (QPushButton* b : { m_kickBack, m_kickFwd, m_previous, m_next })
        b->setDisabled(d);
    if (!m_play->isDown())
        m_play->setChecked(d);
}

void Edit::CheckKickColor()
{
    if (m_env->cursor() == m_env->rangeStart() || m_env->cursor() == m_env->rangeEnd()) {
        m_kickBack->setStyleSheet(QStringLiteral(
            "QPushButton { image: url(:/EditKickBack); }QPushButton { border-image: url(:/pushbuttongreen) stretch;}"));
        m_kickFwd->setStyleSheet(QStringLiteral(
            "QPushButton { image: url(:/EditKickFwd); }QPushButton { border-image: url(:/pushbuttongreen) stretch;}"));
    } else {
        m_kickBack->setStyleSheet(QStringLiteral("image: url(:/EditKickBack);"));
        m_kickFwd->setStyleSheet(QStringLiteral("image: url(:/EditKickFwd);"));
    }
}

void Edit::Envelope_clicked(qlonglong newtime)
{
    m_env->setFocus();
    Envelope_NewTime();
    if (m_playing)
        emit EditPlay(newtime);
}

void Edit::Envelope_NewTime()
{
    const int cursor = m_env->cursor();
    m_cursorTime->setText(envelope::timeText(qint64(cursor) * kPointMs));
    const envelope::Overview o = envelope::overview(m_env->total(), m_env->rangeStart(), m_env->rangeEnd(), cursor);
    m_sliderback->selectionStart = o.selectionStart;
    m_sliderback->selectionWidth = o.selectionWidth;
    m_sliderback->playPosition = o.playPosition;
    m_sliderback->update();
    CheckKickColor();
    if (!m_playing && m_preview->isVisible())
        emit EditShow(qlonglong(cursor) * kPointMs);
}

void Edit::Envelope_NewLength(qlonglong ms)
{
    m_lengthTime->setText(envelope::timeText(std::llabs(ms)));
    const envelope::Overview o
        = envelope::overview(m_env->total(), m_env->rangeStart(), m_env->rangeEnd(), m_env->cursor());
    m_sliderback->selectionStart = o.selectionStart;
    m_sliderback->selectionWidth = o.selectionWidth;
    m_sliderback->playPosition = o.playPosition;
    m_sliderback->update();
    if (ms < 0 || itemCount() <= 0 || m_showingItems)
        return;
    if (m_mode == 1 && m_playlistFile)
        m_playlistFile->SetItems(m_items.data(), itemCount());
    else {
        // Discarding the changes puts the range the file was opened with back.
        if (m_history)
            m_history->keepOpened();
        livelib_publish_write_parts(nullptr, m_items.data(), itemCount());
    }
    emit NewPlayFile(QString());
}

void Edit::NewZoomDisplay(int x, int totalw, int displayw)
{
    m_envslider->setPageStep(displayw <= 0 ? 1 : displayw);
    m_envslider->setMaximum(totalw - displayw <= 0 ? 1 : totalw - displayw);
    m_envslider->setValue(x);
}

void Edit::on_ZoomIn_pressed()
{
    m_env->Zoom(1);
}

void Edit::on_ZoomOut_pressed()
{
    m_env->Zoom(-1);
}

void Edit::on_envslider_actionTriggered(int action)
{
    if (action == QAbstractSlider::SliderSingleStepAdd)
        m_env->Zoom(1);
    else if (action == QAbstractSlider::SliderSingleStepSub)
        m_env->Zoom(-1);
}

void Edit::on_envslider_valueChanged(int value)
{
    m_env->SetFirstVisible(value);
}

void Edit::on_SetStart_clicked()
{
    if (!m_env->hasItems())
        return;
    m_env->SetStartAtCursor();
    CheckKickColor();
    setFocus();
}

void Edit::on_SetEnd_clicked()
{
    if (!m_env->hasItems())
        return;
    m_env->SetEndAtCursor();
    CheckKickColor();
}

void Edit::on_KickBack_clicked()
{
    m_env->MoveEdge(-1);
    CheckKickColor();
}

void Edit::on_KickFwd_clicked()
{
    m_env->MoveEdge(1);
    CheckKickColor();
}

void Edit::on_Previous_clicked()
{
    m_env->JumpToMark(-1);
    CheckKickColor();
}

void Edit::on_Next_clicked()
{
    m_env->JumpToMark(1);
    CheckKickColor();
}

void Edit::on_Play_pressed()
{
    if (m_env->cursor() >= m_env->total())
        return;
    m_savedCursor = m_env->cursor() * kPointMs;
    emit EditPlay(m_savedCursor);
    m_playing = true;
    m_scanDirection = 0;
    SetControlsDisabled(true);
}

void Edit::on_Play_released()
{
    if (!m_play->isDown())
        m_play->setChecked(m_playing);
}

void Edit::on_PlayStopAction()
{
    if (m_playing)
        on_Stop_pressed();
    else
        on_Play_pressed();
    if (!m_play->isDown())
        m_play->setChecked(m_playing);
}

void Edit::on_Stop_pressed()
{
    SetControlsDisabled(false);
    m_scanDirection = 0;
    m_scanTimer->stop();
    if (m_playing) {
        m_playing = false;
        m_env->MoveEdge(0);
    } else {
        // Stop while stopped swaps the cursor with where the last playback started.
        const int was = m_env->cursor() * kPointMs;
        m_env->SetCursorMs(m_savedCursor);
        m_savedCursor = was;
        Envelope_NewTime();
    }
    emit EditStop();
}

void Edit::on_FFwd_clicked()
{
    const qlonglong a = qlonglong(m_env->cursor()) * kPointMs;
    m_env->SetPlayPosition(a + 2000);
    if (m_env->cursor() >= m_env->total())
        return;
    emit EditPlay(a + 2000);
    m_scanTimer->start(500);
    m_playing = true;
    m_scanDirection = 1;
    SetControlsDisabled(true);
}

void Edit::on_Rew_clicked()
{
    const qlonglong a = qlonglong(m_env->cursor()) * kPointMs;
    if (a - 2000 < 0)
        return;
    emit EditPlay(a - 2000);
    m_scanTimer->start(500);
    m_playing = true;
    m_scanDirection = -1;
    SetControlsDisabled(true);
}

void Edit::myfasttimer()
{
    const qlonglong b = qlonglong(m_env->cursor()) * kPointMs;
    if (m_scanDirection == 0)
        return;
    if (m_scanDirection == -1 && b >= 2000)
        emit EditPlay(b - 2000);
    else if (m_scanDirection == 1 && (b + 2000) / kPointMs < m_env->total())
        emit EditPlay(b + 2000);
    else
        on_Stop_pressed();
}

void Edit::newPlayingSample(int ms)
{
    if (!m_playing)
        return;
    m_env->SetPlayPosition(ms);
    // One value for the process, as the displays it paces are.
    static int shown = 0;
    if (std::abs(ms - shown) > 200) {
        shown = ms;
        Envelope_NewTime();
    }
}

void Edit::EditStopped()
{
    SetControlsDisabled(false);
    m_playing = false;
    m_scanDirection = 0;
    m_scanTimer->stop();
    if (itemCount() > 0 && m_currentIndex >= 0 && m_currentIndex < itemCount()) {
        const PlaylistItem& it = m_items[size_t(m_currentIndex)];
        if (it.sample_rate > 0 && it.part_count > 0 && it.parts) {
            const int64_t cursorFrames = int64_t(m_env->cursor()) * kPointMs * it.sample_rate / 1000;
            if (std::llabs(int64_t(it.parts[0].end) - cursorFrames) < int64_t(it.sample_rate / 5))
                m_env->SetCursorMs(int64_t(it.parts[0].end) * 1000 / it.sample_rate);
        }
    }
    m_env->MoveEdge(0);
    setFocus();
}

void Edit::DisableEditWindow()
{
    SetControlsDisabled(true);
    m_playing = true;
}
