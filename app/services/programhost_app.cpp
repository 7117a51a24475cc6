#include "app/services/programhost_app.h"

#include "app/services/programidentity.h"
#include "app/services/xplatform.h"
#include "controller/clivelib.h"
#include "phonebook/redial.h"
#include "video/mp4file.h"
#include "video/ndivideooutput.h"
#include "video/playvideo.h"
#include "video/videoreceiver.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QtDebug>

namespace
{

// The controller's view of a receiver.
class AppVideoReceiver final : public VideoReceiverControl
{
public:
    AppVideoReceiver(int videoPort, const QString& output)
        : m_outputName(output)
        , m_receiver(videoPort, output)
    {
    }
    void setNdiSender(NDIbase* ndi) override
    {
        // The one replaced lets go of the sender before the new one may take it.
        m_receiver.setOutput(nullptr);
        m_output.reset();
        m_output = makeVideoOutput(m_outputName, ndi);
        m_receiver.setOutput(m_output.get());
    }
    void setParameter(int type, int* value) override { m_receiver.setParameter(type, value); }
    void setPreview(DecoderPreviewIF* sink) override { m_receiver.setPreview(sink); }
    void restartDecoder() override { m_receiver.restartDecoder(); }
    uint32_t skippedFrames() const override { return m_receiver.skippedFrames(); }
    void resetSkippedFrames() override { m_receiver.resetSkippedFrames(); }
    void setRecordingTap(RecordingTap tap) override { m_receiver.setRecordingTap(std::move(tap)); }
    void setPeerHost(uint32_t address) override { m_receiver.setPeerHost(address); }
    VideoReceiver& receiver() { return m_receiver; }

private:
    QString m_outputName;
    std::unique_ptr<DecoderPreviewIF> m_output; // outlives the receiver's decoder
    VideoReceiver m_receiver;
};

// The controller's view of the companion-video player of a played file.
class AppVideoFilePlayer final : public VideoFilePlayer
{
public:
    bool openForAudioFile(const QString& path) override { return m_player.openForAudioFile(path); }
    void start(bool on, int positionMs) override { m_player.start(on, positionMs); }
    void showFrameAt(qint64 ms) override { m_player.showFrameAt(ms); }
    void setAudioStarted(std::function<bool()> started) override { m_player.setAudioStarted(std::move(started)); }
    void setReceiver(VideoReceiverControl* receiver) override
    {
        auto* r = dynamic_cast<AppVideoReceiver*>(receiver);
        m_player.setReceiver(r ? &r->receiver() : nullptr);
    }

private:
    PlayVideo m_player;
};

// The controller's view of the countdown dialog.
class AppRedial final : public RedialCountdown
{
public:
    explicit AppRedial(std::function<void()> timeout)
    {
        QObject::connect(&m_dialog, &Redial::timeout, &m_dialog, std::move(timeout));
    }
    void SetRedial(int delaySeconds, int tries) override { m_dialog.SetRedial(delaySeconds, tries); }
    int tries() const override { return m_dialog.tries(); }
    int triesUsed() const override { return m_dialog.tries() - m_dialog.triesLeft(); }
    bool StartRedial(const QString& errorText, const QString& target) override
    {
        return m_dialog.StartRedial(errorText, target);
    }

private:
    Redial m_dialog;
};

bool haveWindows()
{
    return qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr;
}

QMessageBox::Icon boxIcon(HostNotice::Kind kind)
{
    switch (kind) {
    case HostNotice::Kind::Warning:
        return QMessageBox::Warning;
    case HostNotice::Kind::Critical:
        return QMessageBox::Critical;
    case HostNotice::Kind::Information:
        break;
    }
    return QMessageBox::Information;
}

} // namespace

AppProgramHost::~AppProgramHost()
{
    for (const QPointer<QMessageBox>& box : std::as_const(m_notices))
        delete box.data();
}

QSettings* AppProgramHost::settings()
{
    return xplatform::instance().settings();
}

QByteArray AppProgramHost::identityText()
{
    return programIdentityText();
}

void AppProgramHost::playSound(const QString& sound)
{
    xplatform::PlaySound(sound);
}

void AppProgramHost::incomingCallNotification(int type, const QString& caller)
{
    xplatform::IncomingCallNotification(type, caller);
}

QString AppProgramHost::folder(int kind, const QString& sub)
{
    return xplatform::instance().GetPath(kind, sub);
}

std::unique_ptr<RedialCountdown> AppProgramHost::createRedial(std::function<void()> timeout)
{
    return std::make_unique<AppRedial>(std::move(timeout));
}

std::unique_ptr<VideoFilePlayer> AppProgramHost::createVideoPlayer()
{
    return std::make_unique<AppVideoFilePlayer>();
}

std::unique_ptr<VideoReceiverControl> AppProgramHost::createVideoReceiver(int videoPort, const QString& output)
{
    return std::make_unique<AppVideoReceiver>(videoPort, output);
}

std::unique_ptr<RecordingVideo> AppProgramHost::createRecordingVideo()
{
    return std::make_unique<Mp4File>();
}

void AppProgramHost::showNotice(const HostNotice& notice)
{
    if (!haveWindows())
        return;
    QPointer<QMessageBox>* held = notice.slot.isEmpty() ? nullptr : &m_slots[notice.slot];
    QMessageBox* box = held ? held->data() : nullptr;
    if (!box) {
        box = new QMessageBox(boxIcon(notice.kind), notice.title, QString(), QMessageBox::Ok);
        box->setAttribute(Qt::WA_DeleteOnClose);
        m_notices.removeAll(nullptr); // those closed since
        m_notices.append(box);
        if (notice.modal)
            box->setWindowModality(Qt::ApplicationModal);
        if (!notice.actionText.isEmpty()) {
            QPushButton* action = box->addButton(notice.actionText, QMessageBox::AcceptRole);
            if (notice.action)
                QObject::connect(action, &QPushButton::clicked, box, notice.action);
        }
        if (held) {
            box->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
            *held = box;
        }
    }
    box->setTextFormat(notice.richText ? Qt::RichText : Qt::PlainText);
    box->setText(notice.text);
    box->show();
}

int AppProgramHost::askChoice(const QString& title, const QString& text, const QStringList& choices)
{
    if (!haveWindows()) {
        qWarning().noquote() << title << "and no window to ask: cancelled";
        return -1;
    }
    QMessageBox box(QMessageBox::Question, title, text, QMessageBox::Cancel);
    box.setTextFormat(Qt::PlainText);
    QList<QAbstractButton*> buttons;
    for (const QString& c : choices)
        buttons << box.addButton(c, QMessageBox::AcceptRole);
    box.exec();
    return int(buttons.indexOf(box.clickedButton()));
}

void AppProgramHost::dismissQuestions()
{
    if (!haveWindows())
        return;
    for (int guard = 0; guard < 32; ++guard) {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box)
            break;
        box->reject();
    }
}

void mirrorToRemote(CLiveLib* lib, QMessageBox* box)
{
    if (!box) {
        lib->SetRemoteWarning(QString(), QString(), QStringList());
        return;
    }
    QStringList buttons;
    const QMessageBox::StandardButtons standard = box->standardButtons();
    for (const auto& [button, name] :
        { std::pair { QMessageBox::Ok, "Ok" }, std::pair { QMessageBox::Cancel, "Cancel" },
            std::pair { QMessageBox::Yes, "Yes" }, std::pair { QMessageBox::No, "No" } })
        if (standard & button)
            buttons << QString::fromLatin1(name);
    lib->SetRemoteWarning(box->windowTitle(), box->text(), buttons);
    // Cleared once when the box closes, however often it was mirrored.
    QObject::connect(box, &QMessageBox::finished, lib, &CLiveLib::clearEmberWarningMessage, Qt::UniqueConnection);
}
