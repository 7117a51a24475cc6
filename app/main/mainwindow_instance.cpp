// The main window's links to its surroundings: the instance check and the manager link with its
// command dispatcher, window positions shared over "WATCHPOS", and the production link.

#include "app/main/instancelinks.h"
#include "app/main/mainwindow.h"
#include "app/services/instancestatus_lib.h"
#include "app/services/watchposition.h"
#include "app/tools/toolwindows.h"
#include "audio/ndibase.h"
#include "controller/audiostate.h"
#include "controller/clivelib.h"
#include "engine/tables.h"
#include "ipc/linksocketserver.h"
#include "ipc/multicastsocketserver.h"
#include "logging/log.h"
#include "manager/remoteparameter.h"
#include "phonebook/phonebookio.h"
#include "settings/optioncatalogue.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QRegularExpression>
#include <QSettings>
#include <QTimer>

namespace
{

// Joins the main window to other instances, a remote manager and a production mixer. Manager
// commands become controller calls, emitted UpdateCall codes or stored options. Window positions
// and the grid travel between instances, and the mixer can take this instance over as a producer.
// The three links share one InstanceLinks object, made on demand and released at shutdown. Its
// partner field holds the mixer's link id, negative when there is none; leaving producer mode must
// come before that field is cleared, since the farewell message is addressed with it.
QString g_expectedName = QStringLiteral("Brenva");

// UpdateCall codes the commands drive the live window with.
constexpr int kCodeRegisterPressed = 15;
constexpr int kCodeConnectReleased = 21;
constexpr int kCodeMicPressed = 22;
constexpr int kCodeMicReleased = 23;
constexpr int kCodeReleaseAndReload = 150;
constexpr int kCodeRecordSwitch = 151;
constexpr int kCodeHangUp = 152;
constexpr int kCodePlaySwitch = 192;
constexpr int kRinging = 4; // ConnectState of an incoming call

// The name is returned unchanged when the controller has no NDI base.
QString ndiDisplayName(CLiveLib* lib, const QString& name)
{
    return lib->ndiBase() ? lib->ndiBase()->sourceDisplayName(name) : name;
}

} // namespace

// Has to be called before checkInstancesAndPlugins, which compares the executable's file name with
// this value.
void setExpectedProgramName(const QString& name)
{
    g_expectedName = name;
}

QString expectedProgramName()
{
    return g_expectedName;
}

// Creates the shared state on first use. Methods that only look at it test m_links instead, so
// that they do not create it; a call after shutdownInstanceLinks would build a new, empty set.
InstanceLinks& MainWindow::instanceLinks()
{
    if (!m_links)
        m_links = std::make_unique<InstanceLinks>();
    return *m_links;
}

// ---- instance check ---------------------------------------------------------------------------

bool MainWindow::checkInstancesAndPlugins()
{
    if (m_tools)
        m_tools->instanceCheck();
    InstanceLinks& links = instanceLinks();
    // Made once, so a repeated check does not connect the signals a second time. The status lambda
    // asks the controller whenever it is called, rather than keeping a copy from this moment.
    if (!links.remote) {
        links.remote = std::make_unique<Remote>(
            readOption("Options/Ember/Name", *m_settings).toString(), quint64(winId()),
            [this] { return statusInputsOf(*m_lib); }, links.heartbeats);
        links.remote->setSettingsPath(m_settings->fileName());
        connect(m_lib, &CLiveLib::SendToRemote, this, qOverload<int>(&MainWindow::SendToRemote), Qt::QueuedConnection);
        connect(links.remote.get(), &Remote::remoteReceived, this, &MainWindow::remoteReceived);
        connect(links.remote.get(), &Remote::terminateRequested, qApp, &QCoreApplication::quit, Qt::QueuedConnection);
    }
    refreshIdentity();

    if (!executableNameIs(QCoreApplication::applicationFilePath(), g_expectedName)) {
        QMessageBox box(QMessageBox::Critical, QStringLiteral("Can not Start"),
            QStringLiteral("Original executable filename not correct.\nFor correct functionality,  keep the original "
                           "filename."),
            QMessageBox::Ok, nullptr);
        messageBoxPrepare(&box);
        box.exec();
        return false;
    }
    const QString session = currentLoginSession();
    log_printf(1, "|Start| Current session id: %s", qUtf8Printable(session));
    if (!links.marker)
        links.marker = std::make_unique<InstanceMarker>(InstanceMarker::defaultFolder(), session);
    // Processes in another login session forbid the start, while those in the same session are
    // only logged, so several instances may run side by side there.
    const InstanceMarker::Census census = links.marker->census();
    log_printf(1, "|Start| nr processes in other session: %d", census.otherSession > 0 ? 1 : 0);
    if (census.otherSession > 0) {
        const QString text = QStringLiteral("Brenva already running as service or at other user.");
        log_printf(2, "|Start| %s", qUtf8Printable(text));
        QMessageBox box(QMessageBox::Critical, QStringLiteral("Not alllowed to Start"), text, QMessageBox::Ok, nullptr);
        messageBoxPrepare(&box);
        box.exec();
        return false;
    }
    log_printf(1, "|Start| Nr of instances: %d", census.sameSession);
    return true;
}

void MainWindow::refreshInstanceIdentity()
{
    const QString name = readOption("Options/Ember/Name", *m_settings).toString();
    const int group = readOption("Options/Ember/GroupTag", *m_settings).toInt();
    // A port already held in m_emberPort takes precedence over the stored option; 0 means that
    // there is none.
    const int port = m_emberPort != 0 ? int(m_emberPort) : readOption("Options/Ember/Port", *m_settings).toInt();
    Remote* remote = m_links ? m_links->remote.get() : nullptr;
    if (remote) {
        remote->setInstanceName(name, port, group);
        if (readOption("Options/Ember/NameAsTitle", *m_settings).toBool())
            setWindowTitle(name);
    }
    // The mixer knows this instance by its NDI name: a new name ends the producer mode.
    if (m_links && m_links->partner >= 0 && !m_links->producerName.isEmpty() && m_links->producerName != name) {
        producerMode(false);
        // The mixer's input goes back to the stored device on its own; wait for that, bounded.
        QElapsedTimer waited;
        // Leaving producer mode only schedules the reload of the audio settings on a timer, so
        // events must be processed here for it to happen. User input is held back meanwhile, and
        // the wait ends after five seconds even if the input name still starts with MIX.
        waited.start();
        while (m_lib->audioState().input.name.startsWith(QLatin1String("MIX")) && waited.elapsed() < 5000)
            QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 50);
        m_links->partner = -1;
    }
}

void MainWindow::shutdownInstanceLinks()
{
    if (!m_links)
        return;
    // The order matters: the farewell to the mixer needs the production link, and the final status
    // needs the Remote object, so both are sent before reset() destroys the shared state.
    if (m_links->partner >= 0)
        producerMode(false);
    if (m_links->production) {
        disconnect(m_links->production, nullptr, this, nullptr);
        m_links->production->dispose();
        m_links->production = nullptr;
    }
    if (m_links->remote)
        m_links->remote->updateStatus(kStatusStopped);
    m_links.reset();
}

// ---- manager link -----------------------------------------------------------------------------

bool MainWindow::managerAccepted() const
{
    return m_links && m_links->remote && m_links->remote->managerId() != 0;
}

void MainWindow::SendToRemote(int status)
{
    if (m_links && m_links->remote)
        m_links->remote->updateStatus(status);
}

void MainWindow::SendToRemote()
{
    SendToRemote(kStatusFullRefresh);
}

// Dispatches one manager command by its parameter code; value carries numbers and switches, vdata
// carries text. Several commands emit the controller's own UpdateCall signal, so whatever is
// connected to it reacts as if the controller had reported the code.
void MainWindow::remoteReceived(int qirapar, int value, QByteArray vdata)
{
    Remote* remote = m_links ? m_links->remote.get() : nullptr;
    switch (qirapar) {
    case kParName: {
        const QString name = QString::fromUtf8(vdata);
        // An empty name or one that begins with an unprintable character, such as a zero byte, is
        // refused and the stored name stays.
        if (name.isEmpty() || !name.at(0).isPrint())
            return;
        writeOption("Options/Ember/Name", name, *m_settings);
        log_printf(1, "|Remote| Ember+ set name");
        refreshIdentity();
        return;
    }
    case kParGroup:
        // The cast turns negative values into very large ones, so this single comparison admits
        // just 0 to 12. The refresh below runs for a refused value too.
        if (unsigned(value) <= 12u)
            writeOption("Options/Ember/GroupTag", value, *m_settings);
        refreshIdentity();
        return;
    case kParDisconnect:
        // A call that is still ringing is dismissed by the controller; in other states the hang-up
        // code is sent.
        if (m_lib->connectState() == kRinging)
            m_lib->CallDismiss();
        else
            emit m_lib->UpdateCall(QString(), kCodeHangUp);
        return;
    case kParAccept:
        emit m_lib->UpdateCall(QString(), kCodeMicPressed);
        return;
    case kParConnect:
        if (!vdata.isEmpty()) {
            // The text ends at the first zero byte if there is one: of "abc", a zero byte and
            // "xyz", only "abc" is passed on.
            const qsizetype end = vdata.indexOf('\0');
            m_lib->ConnectFromJson(QString::fromUtf8(end < 0 ? vdata : vdata.left(end)));
            log_printf(1, "|Remote| Ember+ Connect");
        }
        return;
    case kParRegister:
        emit m_lib->UpdateCall(QString(), m_lib->connectState() != 0 ? kCodeReleaseAndReload : kCodeRegisterPressed);
        return;
    case kParWarningAcknowledge: {
        // Answers the message box in front as if a button had been pressed. A nonzero value gives
        // Yes, or Ok when the box has no Yes button; zero gives No, or Cancel when it has no No
        // button.
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            if (value != 0)
                box->done(box->button(QMessageBox::Yes) ? QMessageBox::Yes : QMessageBox::Ok);
            else
                box->done(box->button(QMessageBox::No) ? QMessageBox::No : QMessageBox::Cancel);
        }
        // Runs after the message box step as well. 1 picks up, 2 ignores, and other values
        // including 0 reject; the slot is called by name on the first visible call warning.
        const char* slot = value == 1 ? "on_pickup_clicked" : value == 2 ? "on_ignore_clicked" : "on_reject_clicked";
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (w->isVisible() && w->inherits("callwarning")) {
                QMetaObject::invokeMethod(w, slot);
                break;
            }
        }
        return;
    }
    case kParRecord:
        emit m_lib->UpdateCall(value ? QStringLiteral("On") : QStringLiteral("Off"), kCodeRecordSwitch);
        return;
    case kParPlay:
        emit m_lib->UpdateCall(value ? QStringLiteral("On") : QStringLiteral("Off"), kCodePlaySwitch);
        return;
    case kParStation:
        // A negative result is answered with a full status refresh, so the manager receives the
        // present state again.
        if (m_phonebook->selectProfilebyName(QString::fromUtf8(vdata), -1, false) < 0 && remote)
            remote->updateStatus(kStatusFullRefresh);
        return;
    case kParJitterBuffer:
        m_lib->SetJitterBuffer(jitter_word_with_fixed(m_lib->JitterWord(), uint32_t(value)));
        return;
    case kParDynamicJitterBuffer:
        // The range stays positive when the receiver reads it as signed.
        m_lib->SetJitterBuffer(jitter_word_with_dynamic(m_lib->JitterWord(), uint32_t(value) & 0x7FFFu));
        return;
    case kParInputLevel:
        m_lib->SetInputLevel(value);
        return;
    case kParOutputLevel:
        m_lib->SetOutputLevel(value);
        return;
    case kParZoveRouting:
        // The bit is changed only in this mode and only for 0 or 1; the unsigned cast also refuses
        // negative values.
        if (m_lib->IsVaskelMode(2) && unsigned(value) <= 1u)
            m_lib->SetControlBits(1, value);
        return;
    default:
        qWarning("Unsupported Ember parameter received %x", unsigned(qirapar));
        return;
    }
}

// ---- window positions -------------------------------------------------------------------------

void MainWindow::positionHandOff()
{
    // Opens the shared channel on the first call, so an instance neither sends nor receives
    // positions before that.
    InstanceLinks& links = instanceLinks();
    if (!links.watchPos) {
        links.watchPos = new MultiCastSocketServer(this, QStringLiteral("WATCHPOS"), 0);
        connect(links.watchPos, &MultiCastSocketServer::dataFromServer, this, &MainWindow::messageWatchPositionPipe);
        links.savePosition.setSingleShot(true);
        connect(&links.savePosition, &QTimer::timeout, this, &MainWindow::savePosition);
    }
    // The pointer inside the frame marks the window that the user is moving. A window moved by a
    // message from another instance usually lies elsewhere, which keeps the instances from
    // answering each other's moves.
    if (frameGeometry().contains(QCursor::pos()))
        links.watchPos->sendData(watchPositionMessage(frameGeometry(), windowLocked()));
    // Starting the timer again restarts its second, so a long drag saves the position once, after
    // the last move.
    links.savePosition.start(1000);
}

// Sends nothing while positionHandOff has not yet opened the channel. A grid of 20 travels as
// "syncset20".
void MainWindow::sendGrid()
{
    // The other instances adopt the grid the user just chose.
    if (MultiCastSocketServer* pipe = m_links ? m_links->watchPos.data() : nullptr)
        pipe->sendText(
            QStringLiteral("syncset") + QString::number(readOption("Options/AutoGrid", *m_settings).toInt()));
}

bool MainWindow::windowLocked() const
{
    const QAction* lock = m_actions.lockWindow;
    return lock && lock->isChecked();
}

void MainWindow::savePosition()
{
    // While the window is hidden, the geometry from its last visible save is kept.
    if (isVisible())
        m_lastGeometry = geometry();
    saveGeometry();
}

// Handles pings, lost servers and grid values first, then treats the rest as a position. The order
// matters because the grid branch also accepts messages carrying this instance's own id, which the
// position part drops.
void MainWindow::messageWatchPositionPipe(QByteArray data, quint16 sender)
{
    MultiCastSocketServer* pipe = m_links ? m_links->watchPos.data() : nullptr;
    if (!pipe)
        return;
    const quint16 own = pipe->ownId();
    const int grid = readOption("Options/AutoGrid", *m_settings).toInt();
    if (data.startsWith("pingrequest")) {
        // Another instance's ping is answered with the grid, so a newcomer can adopt the value in
        // use.
        if (sender != own)
            pipe->sendText(QStringLiteral("syncset") + QString::number(grid));
        return;
    }
    if (data.startsWith("serverlost"))
        return;
    if (data.contains("syncset")) {
        // From "syncset20" the number 20 remains. Only 0 to 99 is accepted, and the option is
        // written only when the number differs from the stored one.
        const int n = QString::fromLocal8Bit(data).remove(QStringLiteral("syncset")).trimmed().toInt();
        if (n >= 0 && n < 100 && n != grid)
            writeOption("Options/AutoGrid", n, *m_settings);
        // With a nonzero grid, only the instance with id 1 sends its position, so the others align
        // themselves to a single reference.
        if (n >= 0 && n < 100 && n != 0 && own == 1)
            pipe->sendData(watchPositionMessage(frameGeometry(), windowLocked()));
        return;
    }
    // A window must not be aligned to its own position.
    if (sender == own)
        return;
    const auto message = readWatchPosition(data);
    if (!message)
        return;
    if (QAction* lock = m_actions.lockWindow; lock && lock->isChecked() != message->locked)
        lock->setChecked(message->locked);
    // The window stays where it is when gridTarget returns no position.
    if (const auto to = gridTarget(frameGeometry().topLeft(), message->rect, grid, own, sender))
        move(*to);
}

// ---- production link --------------------------------------------------------------------------

LinkSecurity MainWindow::productionSecurity() const
{
    LinkSecurity s;
    s.listenAddress = readOption("Options/ProductionInterface", *m_settings).toString();
    // Commas, semicolons and spaces all separate peers, also in a row: "a, b;c" gives a, b and c.
    // Empty parts, such as one after a trailing comma, are dropped.
    s.allowedPeers = readOption("Options/ProductionPeers", *m_settings)
                         .toString()
                         .split(QRegularExpression(QStringLiteral("[,; ]+")), Qt::SkipEmptyParts);
    s.secret = readOption("Options/ProductionSecret", *m_settings).toString().toUtf8();
    // A nonzero port in the shared state replaces the default one of LinkSecurity.
    if (m_links && m_links->productionPort != 0)
        s.port = m_links->productionPort;
    return s;
}

void MainWindow::startProductionLink()
{
    InstanceLinks& links = instanceLinks();
    const QString url = readOption("Options/ProductionUrl", *m_settings).toString();
    if (links.production) {
        // The security values are set before the server name, so they are already in place when
        // the name changes.
        links.production->setSecurity(productionSecurity());
        links.production->setServerName(url);
    } else {
        // The link works in its own thread, so it gets no parent here, and its messages are queued
        // into the window's thread.
        links.production = new LinkSocketServer(nullptr, url, LinkSocketServer::OwnThread, productionSecurity());
        connect(links.production, &LinkSocketServer::dataFromServer, this, &MainWindow::messageProductionPipe,
            Qt::QueuedConnection);
    }
    // With a mixer attached, an emptied URL ends producer mode, and any other URL leaves the
    // partnership as it is without a new ping.
    if (links.partner >= 0) {
        if (url.isEmpty()) {
            producerMode(false);
            links.partner = -1;
        }
        if (links.partner >= 0)
            return;
    }
    if (!url.isEmpty())
        QMetaObject::invokeMethod(links.production, &LinkSocketServer::ping, Qt::QueuedConnection);
}

// Returns whether the requested mode was reached. Entering needs links.audio; without it the call
// runs through the leaving part below and returns false, whereupon the caller gives up the
// partner.
bool MainWindow::producerMode(bool on)
{
    InstanceLinks& links = instanceLinks();
    if (m_lib->micOn())
        emit m_lib->UpdateCall(QString(), kCodeMicReleased);
    if (m_lib->connectState() != 0)
        emit m_lib->UpdateCall(QString(), kCodeConnectReleased);
    QElapsedTimer waited;
    waited.start();
    // The commands emitted above need time to stop the audio. Events are processed for up to five
    // seconds, without user input, before the devices are switched.
    while (CLiveLib::audioIsOn() && waited.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 50);
    const QString name = readOption("Options/Ember/Name", *m_settings).toString();
    // On leaving, the mixer must be told the name it was given on entry, since the option may have
    // been changed in between.
    const QString ndiName
        = ndiDisplayName(m_lib, on ? name : (links.producerName.isEmpty() ? name : links.producerName));
    // Read after the wait, because a message handled there may have changed the partner.
    const qint16 partner = links.partner;
    if (on && links.audio) {
        QString input = QStringLiteral("MIX - ") + name;
        QString output = name;
        // For the name "Studio" and the master "HOST" the input becomes "HOST (MIX - Studio)" and
        // the output "HOST (Studio)". Without a master they are "MIX - Studio" and "Studio".
        if (!links.masterName.isEmpty()) {
            input = QStringLiteral("%1 (%2)").arg(links.masterName, input);
            output = QStringLiteral("%1 (%2)").arg(links.masterName, output);
        }
        links.audio->forceNdi(input, output);
        log_printf(
            1, "|Production| Producer mode: set audio to %s / %s", qUtf8Printable(input), qUtf8Printable(output));
        links.audio->setSelectionEnabled(false);
        links.producerName = name;
        const quint16 ownId = links.remote ? links.remote->ownPipeId() : 0;
        // For the NDI name "Studio" and pipe id 3 the mixer receives "syncsetADDStudioORDER3"; the
        // matching farewell is "syncsetSUBStudio".
        if (links.production && partner >= 0)
            links.production->sendTextTo(
                quint16(partner), QStringLiteral("syncset") + QStringLiteral("ADD%1ORDER%2").arg(ndiName).arg(ownId));
        return true;
    }
    if (links.production && partner >= 0)
        links.production->sendTextTo(
            quint16(partner), QStringLiteral("syncset") + QStringLiteral("SUB%1").arg(ndiName));
    links.producerName.clear();
    if (links.audio) {
        ProducerAudio* audio = links.audio;
        // The shared state may be gone or hold another audio object after half a second, so both
        // are checked before the pointer is used.
        QTimer::singleShot(500, this, [this, audio] {
            if (m_links && m_links->audio == audio)
                audio->reloadFromSettings();
        });
        audio->setSelectionEnabled(true);
    }
    return !on;
}

void MainWindow::messageProductionPipe(QByteArray data, quint16 sender)
{
    InstanceLinks& links = instanceLinks();
    // With no production URL set, messages still in the queue have no effect.
    if (!links.production || readOption("Options/ProductionUrl", *m_settings).toString().isEmpty())
        return;
    if (data.startsWith("pingrequest"))
        return;
    if (data.startsWith("serverlost")) {
        if (links.partner >= 0)
            producerMode(false);
        links.partner = -1;
        return;
    }
    if (data.startsWith("clientlost")) {
        // The mixer's connection ended: its id may go to somebody else next.
        if (links.partner >= 0 && sender == quint16(links.partner)) {
            producerMode(false);
            links.partner = -1;
        }
        return;
    }
    // "MASTERHOST" stores HOST as the master's name, while a bare "MASTER" keeps the earlier one.
    // The partner is set before producerMode(true), which addresses its announcement to it.
    if (data.startsWith("MASTER")) {
        const QString rest = QString::fromLocal8Bit(data).remove(QStringLiteral("MASTER"));
        if (!rest.isEmpty())
            links.masterName = rest;
        log_printf(1, "|Production| taken by the mixer at link id %d", sender);
        links.partner = qint16(sender);
        if (!producerMode(true))
            links.partner = -1;
        return;
    }
    // From here on only the attached mixer is heard; other senders are ignored.
    if (data.contains("syncset") || !links.remote || links.partner < 0 || sender != quint16(links.partner))
        return;
    if (data.contains("STATE")) {
        int code = links.remote->statusCode();
        const StationProfile& station = m_lib->currentProfile();
        // strnlen stops at the end of the array, so a server name that fills it without a
        // terminating zero is still read within bounds.
        const QString destination
            = QString::fromUtf8(station.server, qsizetype(strnlen(station.server, sizeof station.server)));
        // Only a code of 0 is replaced by -4, when the controller is listening or the part before
        // the @ is "waitforcall" in any letter case. "WaitForCall@host" therefore gives the reply
        // "STATE-4".
        if (code == 0
            && (m_lib->listening()
                || destination.section(QLatin1Char('@'), 0, 0)
                        .compare(QLatin1String("waitforcall"), Qt::CaseInsensitive)
                    == 0))
            code = -4;
        links.production->sendDataTo(quint16(links.partner), QByteArrayLiteral("STATE") + QByteArray::number(code));
        return;
    }
    // Whatever else the mixer sends is handled as a record command.
    productionRemoteRecord(data);
}
