// The editor's edit operations (crop, delete, fades, cut, copy, insert, level change) with
// undo, redo and revert: each renders through the edit session (media/editor/editops.h) into a
// scratch file that replaces the edited file, and the engine then reloads it.

#include "app/media/editor/editorpublish.h"
#include "app/media/editor/editorwidgets.h"
#include "app/media/editor/editorwindow.h"
#include "app/media/editor/envelope.h"
#include "media/editor/editops.h"
#include "media/editor/envelopepoints.h"
#include "media/editor/keptoriginals.h"

#include <QApplication>
#include <QDir>
#include <QGuiApplication>
#include <QLabel>
#include <QMessageBox>
#include <QSlider>
#include <QtDebug>

namespace
{

// The window's edit history: the four stacks of the edit session.
class SessionHistory : public EditHistory
{
public:
    EditSession session;

    int undoDepth() const override { return session.undo.Depth(); }
    int redoDepth() const override { return session.redo.Depth(); }
    int copyDepth() const override { return session.copy.Depth(); }
    bool revertAll() override { return session.Revert(); }
    QString lastError() const override { return session.LastError(); }
    void keepOpened() override { session.KeepOpened(); }
    QString keepOriginal(const QString& base) override { return session.KeepOriginal(base); }
    QString editedFile() const override { return session.undo.EditedFile(); }
    void clearUndo() override
    {
        session.undo.Clear();
        session.opened.Clear();
    }
    void clearRedo() override { session.redo.Clear(); }
    void clearTemp() override { session.temp.Clear(); }
    void bind(const QString& path) override { session.Bind(path); }
};

} // namespace

EditSession* editSessionOf(EditHistory* history)
{
    auto* h = dynamic_cast<SessionHistory*>(history);
    return h ? &h->session : nullptr;
}

void Edit::connectOperations()
{
    auto history = std::make_unique<SessionHistory>();
    history->session.Init(scratchFolder());
    history->session.SetProgress([this](int64_t done, int64_t total) {
        // Progress in the overview bar while the render runs in this thread.
        m_sliderback->progressTotal = int32_t(std::min<int64_t>(total, INT32_MAX));
        m_sliderback->progressDone = int32_t(std::min<int64_t>(done, INT32_MAX));
        m_sliderback->repaint();
        QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    });
    setHistory(std::move(history));
}

namespace
{

// While a render runs: busy cursor and the window disabled.
class BusyWindow
{
public:
    explicit BusyWindow(QWidget* w)
        : m_w(w)
    {
        QGuiApplication::setOverrideCursor(Qt::WaitCursor);
        m_w->setEnabled(false);
    }
    ~BusyWindow()
    {
        m_w->setEnabled(true);
        QGuiApplication::restoreOverrideCursor();
        m_w->repaint();
    }

private:
    QWidget* m_w;
};

} // namespace

// Runs op on the session with the current item; reloads the file when it changed.
template <class Op> static bool runEditOperation(Edit* edit, EditSession* s, Op op, bool reload)
{
    if (!s || !edit->currentItem() || edit->itemCount() == 0)
        return false;
    s->SetItem(*edit->currentItem());
    s->SetFadeCurve(edit->fadeCurve());
    bool changed = false;
    {
        BusyWindow busy(edit);
        changed = op(*s);
    }
    if (!changed && !s->LastError().isEmpty())
        edit->TellNotDone(Edit::tr("Edit not done"), s->LastError());
    if (changed && reload)
        edit->ReloadAfterChange();
    edit->UpdateActions();
    return changed;
}

void Edit::on_CropAction()
{
    runEditOperation(
        this, editSessionOf(history()), [](EditSession& s) { return s.Crop(); }, true);
}

void Edit::on_DelAction()
{
    runEditOperation(
        this, editSessionOf(history()), [](EditSession& s) { return s.Delete(); }, true);
}

void Edit::on_FadeInAction()
{
    runEditOperation(
        this, editSessionOf(history()), [](EditSession& s) { return s.FadeIn(); }, true);
}

void Edit::on_FadeOutAction()
{
    runEditOperation(
        this, editSessionOf(history()), [](EditSession& s) { return s.FadeOut(); }, true);
}

void Edit::on_CopyAction()
{
    runEditOperation(
        this, editSessionOf(history()), [](EditSession& s) { return s.Copy(); }, false);
}

void Edit::on_CutAction()
{
    runEditOperation(
        this, editSessionOf(history()), [](EditSession& s) { return s.Cut(); }, true);
}

void Edit::on_InsertAction()
{
    if (!currentItem() || currentItem()->sample_rate == 0)
        return;
    const int64_t cursor = int64_t(m_env->cursor()) * envelope::kPointMs * currentItem()->sample_rate / 1000;
    runEditOperation(
        this, editSessionOf(history()), [cursor](EditSession& s) { return s.Insert(cursor); }, true);
}

void Edit::on_ApplyLevelAction()
{
    const int gain = m_sliderAdjustLevel->value();
    if (gain == 0)
        return;
    runEditOperation(
        this, editSessionOf(history()), [gain](EditSession& s) { return s.ApplyLevel(gain); }, true);
}

void Edit::on_UndoAction()
{
    EditSession* s = editSessionOf(history());
    if (!s || !s->CanUndo())
        return;
    const bool done = s->Undo();
    UpdateActions();
    if (!done) {
        TellNotDone(tr("Undo not done"), s->LastError());
        return;
    }
    ReloadAfterChange();
}

void Edit::on_RedoAction()
{
    EditSession* s = editSessionOf(history());
    if (!s || !s->CanRedo())
        return;
    const bool done = s->Redo();
    UpdateActions();
    if (!done) {
        TellNotDone(tr("Redo not done"), s->LastError());
        return;
    }
    ReloadAfterChange();
}

void Edit::on_CancelAction()
{
    EditSession* s = editSessionOf(history());
    if (s && s->Revert())
        UpdateActions();
    else if (s && !s->LastError().isEmpty())
        // What the user has and what leaving would do: nothing of either is lost yet.
        TellNotDone(tr("Revert not done"),
            s->LastError() + QStringLiteral("\n\n")
                + tr("Your changes are still held in the editor. If you leave it without saving them, the recording "
                     "as it was opened is kept in\n%1\nand written back once there is room.")
                      .arg(QDir::toNativeSeparators(keptoriginals::folderOf(m_scratch.base()))));
    ReloadAfterChange();
}

void Edit::TellNotDone(const QString& title, const QString& why)
{
    qWarning().noquote() << title << why;
    QMessageBox box(QMessageBox::Warning, title, tr("The file is kept as it is.\n%1").arg(why), QMessageBox::Ok, this);
    box.setTextFormat(Qt::PlainText);
    runBox(box);
}
