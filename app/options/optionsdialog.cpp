/*
 * Fills the Options dialog from an OptionStore, checks what was typed and puts it back on OK. The
 * constructor loads the store, showEvent copies it into the controls, and on_OK_clicked runs
 * validate, takeLists, takeControls and save before it emits NewOptions and hideme. Cancel need
 * not reset the controls, since the next showEvent refills them. Some actions do not wait for OK:
 * a change of network interface goes to CLiveLib at once, and the phonebook button and the Ember
 * setters write their own keys. The CLiveLib pointer may be null, so its uses are guarded.
 */
#include "app/options/optionsdialog.h"
#include "settings/provisioning.h"

#include "app/main/windowhelpers.h"
#include "app/options/networkinfo.h"
#include "app/services/portable.h"
#include "app/services/xplatform.h"
#include "controller/clivelib.h"
#include "controller/net/upnpio.h"
#include "controller/netinterfaces.h"
#include "engine/tables.h"
#include "ipc/secrets.h"
#include "logging/log.h"
#include "settings/listrows.h"
#include "settings/optionstore.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDate>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHostAddress>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QNetworkInterface>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScreen>
#include <QSettings>
#include <QShowEvent>
#include <QStandardPaths>
#include <QTabWidget>
#include <QTextEdit>
#include <QThread>
#include <QToolButton>
#include <QUrl>

namespace
{

// These two are item data of the recording combo box and must match the numbers in
// fillRecordModes; the same numbers are stored as Options/ReturnStreamRecording.
constexpr int kRecordInputDirect = 6;
constexpr int kRecordSeparateChannels = 4;
const char* const kDefaultSoundScheme = "/usr/share/sounds/freedesktop/stereo";

void showAll(std::initializer_list<QWidget*> widgets, bool on)
{
    for (QWidget* w : widgets)
        w->setVisible(on);
}

// Sets a button without its toggled signal, so no slot runs while showEvent is still filling
// controls. A caller that needs the slot's effect, such as showing a frame, has to bring it about
// itself.
void setChecked(QAbstractButton* b, bool on)
{
    const QSignalBlocker block(b);
    b->setChecked(on);
}

// A number typed into a field, or fallback when it is none.
int numberOf(const QString& text, bool* ok)
{
    // toInt gives 0 and sets ok to false when the text is no whole number, so a caller for which 0
    // is valid has to look at ok.
    return text.trimmed().toInt(ok);
}

// "[user@]host[:port]" with a host name, an IPv4 address or a bracketed IPv6 address.
bool isServerAddress(const QString& text)
{
    // Capture 1 is the host, with its brackets for IPv6, and capture 2 the port; the user part is
    // matched but not captured.
    static const QRegularExpression re(QStringLiteral(
        R"(^(?:[^@\s:/]+@)?(\[[0-9A-Fa-f:.]+\]|[A-Za-z0-9](?:[A-Za-z0-9._-]*[A-Za-z0-9])?)(?::(\d{1,5}))?$)"));
    const auto m = re.match(text.trimmed());
    if (!m.hasMatch())
        return false;
    // The pattern lets any mix of hex digits, colons and dots stand between the brackets, so
    // QHostAddress decides. For "[::1]:5060" capture 1 is "[::1]", and mid(1).chopped(1) leaves
    // "::1", which parses.
    if (m.captured(1).startsWith(QLatin1Char('[')) && QHostAddress(m.captured(1).mid(1).chopped(1)).isNull())
        return false;
    // Five digits reach up to 99999, so the range is tested as a number: "host:70000" matches the
    // pattern but is refused here. Without a port the host alone is enough.
    return m.captured(2).isEmpty() || (m.captured(2).toInt() >= 1 && m.captured(2).toInt() <= 65535);
}

// "port[@interface];..." as the engine controller reads the RTP port option.
bool isPortList(const QString& text)
{
    static const QRegularExpression re(QStringLiteral(R"(^(\d{1,5})(@[^\s;@]+)?$)"));
    // Empty parts are skipped, so "5004;5006@eth0;" gives two parts and passes, and an empty text
    // passes because the loop has nothing to refuse.
    for (const QString& part : text.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        const auto m = re.match(part.trimmed());
        if (!m.hasMatch() || m.captured(1).toInt() < 1 || m.captured(1).toInt() > 65535)
            return false;
    }
    return true;
}

// An address typed for a web or file server: no blanks or control characters, and when it
// names a scheme, a URL with a host.
bool isServerUrl(const QString& text)
{
    const QString t = text.trimmed();
    for (QChar c : t) {
        if (c.isSpace() || c.category() == QChar::Other_Control)
            return false;
    }
    if (!t.contains(QLatin1String("://")))
        return true;
    const QUrl url(t, QUrl::StrictMode);
    return url.isValid() && !url.host().isEmpty();
}

// The IP-echo service: empty (no look-up), a host[:port], or an http address with a host (the
// look-up speaks plain HTTP only).
bool isEchoService(const QString& text)
{
    const QString t = text.trimmed();
    // A bare host goes through isServerAddress, which would also take "user@host"; the extra test
    // for @ keeps a user name out, as userInfo does for the full address below.
    if (t.isEmpty() || (!t.contains(QLatin1String("://")) && isServerAddress(t) && !t.contains(QLatin1Char('@'))))
        return true;
    const QUrl url(t, QUrl::StrictMode);
    // A text such as "host/path" ends up here too: it is no server address, and as a URL it has no
    // scheme, so it is refused. So is an https address.
    return url.isValid() && url.scheme() == QLatin1String("http") && !url.host().isEmpty() && url.userInfo().isEmpty();
}

// The production link: an address or a host name with an optional port and path.
bool isRemoteMx(const QString& text)
{
    const QString t = text.trimmed();
    if (t.isEmpty())
        return false;
    const int slash = t.indexOf(QLatin1Char('/'));
    const QString host = slash < 0 ? t : t.left(slash);
    const QString path = slash < 0 ? QString() : t.mid(slash);
    return isServerAddress(host) && !host.contains(QLatin1Char('@')) && isServerUrl(path);
}

// Tests by doing: mkpath creates the folder and its missing parents, so a folder typed by the user
// exists on disk after this check even if OK is refused later. The minimum of two characters keeps
// out an empty text and a lone "/".
bool folderUsable(const QString& folder)
{
    if (folder.trimmed().size() < 2 || !QDir().mkpath(folder))
        return false;
    const QFileInfo info(folder);
    return info.isDir() && info.isWritable();
}

} // namespace

Options::Options(QSettings& settings, CLiveLib* lib, QWidget* parent)
    : QDialog(parent)
    , m_settings(settings)
    , m_lib(lib)
    , m_soundScheme(QLatin1String(kDefaultSoundScheme))
{
    ui.setupUi(this);
    // Slots named on_, the widget's object name, an underscore and the signal are found by that
    // name, so a widget renamed in the form loses its slot without a compile error.
    QMetaObject::connectSlotsByName(this);
    ui.tabWidget->setCurrentIndex(0);

    QRect r = geometry();
    r.setSize(QSize(530, 705));
    if (parent)
        r.moveCenter(parent->geometry().center());
    // The size of 530 x 705, centred on the parent if there is one, counts only until hideEvent
    // has stored a geometry under this key.
    m_rect = m_settings.value(QStringLiteral("Geometry/Options"), r).toRect();
    // setTop moves the upper edge alone: the bottom stays where it was and the window gets
    // shorter.
    if (m_rect.top() < 20)
        m_rect.setTop(20);

    for (QLineEdit* e : { ui.FTP_uploadPassword, ui.Password, ui.uploadPassword, ui.pbpassword, ui.extra_id_Password })
        e->setEchoMode(QLineEdit::Password);

    // The environment is complete before the store is made from it, and load() runs before the
    // first flag is read below. Without a lib customerControlMikidx stays false, as the second
    // half of the test is then not evaluated.
    OptionStore::Environment env;
    env.logFolder = xplatform::instance().GetPath(xplatform::Log | xplatform::NoSettingsSubfolder);
    env.portableMode = portableDrive().portable;
    env.customerControlMikidx = lib && lib->IsVaskelMode(1);
    m_store = std::make_unique<OptionStore>(m_settings, xplatform::instance().dataFolder(), env);
    m_store->load();
    {
        const QSignalBlocker block(ui.FTP);
        ui.FTP->setChecked(m_store->flag("Upload/FTP/On"));
    }
    // The blocker kept the toggled signal back, and an unchanged box would not send one anyway.
    // Calling the slot by hand brings the page in line with the flag in either case.
    on_FTP_toggled(ui.FTP->isChecked());
    // -1 is no row of the servers list. validate compares this index with 0 to learn whether the
    // default server is the one in the edit fields.
    currentServerIndex = -1;

    hidePinned();
    sizeSkinIcons();
    ui.configframe->setVisible(m_store->flag("Options/ConfigOn"));
    fillStationsNrMax();

    // Grid columns: how many windows of the parent's width fit on the primary screen.
    if (parent && parent->width() > 0)
        if (QScreen* s = QGuiApplication::primaryScreen())
            ui.poscolumns->setText(QString::number(s->availableGeometry().width() / parent->width()));

    // The colour buttons share one slot, which tells them apart by the number in the sender's
    // object name.
    for (QToolButton* b : ui.color)
        connect(b, &QToolButton::clicked, this, &Options::on_SelectEmberTagColor);
    fillLanguages();
    fillAnswerTimeouts();
    // clicked comes from the user and not from setChecked, so filling the radio buttons in
    // showEvent does not run this slot once per button; showEvent calls it once at the end
    // instead.
    for (QRadioButton* b : { ui.checkStereo, ui.checkMono, ui.checkAsStation, ui.check16bit, ui.check24bit })
        connect(b, &QRadioButton::clicked, this, &Options::on_RecordingFormatChanged);
    // Unlike clicked, currentIndexChanged also comes when code moves the selection.
    // fillRecordModes relies on this to get the channel buttons shown or hidden for the stored
    // mode.
    connect(ui.comboRecord, &QComboBox::currentIndexChanged, this, &Options::on_RecordingComboChanged);
    grabGesture(Qt::TapAndHoldGesture);
    if (lib)
        connect(lib, &CLiveLib::updateUpnpUi, this, &Options::updateUpnpInfo);
}

// OptionStore is a complete type here, which the deletion through a unique_ptr needs.
Options::~Options() = default;

// Hides the groups that this dialog does not offer. Their controls still take part: showEvent
// fills AutoCallForward and takeControls stores it again, so a hidden value survives OK.
// pushTestPort is hidden only at first; updateUpnpInfo shows it when there is a public address.
void Options::hidePinned()
{
    for (QWidget* w : std::initializer_list<QWidget*> { ui.STORY_group, ui.extra_id_displayname,
             ui.extra_id_displaynamelabel, ui.nic_frame, ui.pushTestPort, ui.AFT_exportgroup, ui.checkSipPlus,
             ui.sipmessages, ui.frameShortcuts, ui.presence, ui.sipplusgroup, ui.callforwardframe, ui.AutoCallForward,
             ui.faderlevel_frame, ui.lock_frame, ui.mute_frame, ui.frameMIKICNTRL, ui.frameThemes,
             ui.frameAccessibility, ui.frame_guestnotification, ui.WebViewGroup, ui.SoundBitesGroup, ui.PrompterGroup })
        w->hide();
    ui.frame_AudioIn->show();
    ui.frameSilence->show();
}

void Options::sizeSkinIcons()
{
    // 6 x 12 font units: 13 pixels at 96 dpi.
    const QScreen* screen = QGuiApplication::primaryScreen();
    // At 96 dpi the unit is 13 and the icon 78 x 156. At 120 dpi it is 120 * 13 / 96 = 16.25,
    // which gives 97.5 x 195, rounded to 98 x 195. Without a screen 96 dpi is assumed.
    const qreal unit = (screen ? screen->logicalDotsPerInchY() : 96.0) * 13.0 / 96.0;
    for (QRadioButton* b : { ui.radioTheme0, ui.radioTheme1, ui.radioTheme2, ui.radioTheme3 })
        b->setIconSize(QSize(qRound(6 * unit), qRound(12 * unit)));
}

// The order matters: showEvent picks row 0 for a stored 5 and row 1 for anything else, while
// takeControls stores the item data.
void Options::fillStationsNrMax()
{
    ui.stationsNrMax->clear();
    ui.stationsNrMax->addItem(tr("Last 5 Connected"), 5);
    ui.stationsNrMax->addItem(tr("Last 10 Connected"), 10);
}

// The item data is the language number that takeControls stores as Options/LanguageSet6 and
// showEvent looks up again; 0 stands for the system's language. The rows can therefore change
// their order, but not their numbers.
void Options::fillLanguages()
{
    ui.LanguageSet->clear();
    ui.LanguageSet->addItem(QLocale::languageToString(QLocale::English), 75);
    // The "C" locale of a bare system has no name of its own; its texts are the English ones.
    const QLocale system = QLocale::system();
    QString systemName = system.nativeLanguageName();
    if (systemName.isEmpty())
        systemName = QLocale::languageToString(system.language() == QLocale::C ? QLocale::English : system.language());
    ui.LanguageSet->addItem(tr("System Locale (%1)").arg(systemName), 0);
    // Only the languages the program has texts for: any other would silently stay English.
    for (const int language : { 94 }) {
        // Only the first word of the native name is kept, with a capital first letter. The name
        // can be empty, hence the test before name[0] is touched.
        QString name = QLocale(QLocale::Language(language)).nativeLanguageName().split(QLatin1Char(' ')).value(0);
        if (!name.isEmpty())
            name[0] = name[0].toUpper();
        ui.LanguageSet->addItem(name, language);
    }
}

// The item data is the time in seconds, which is what gets stored. "Indefinitely" is 86400
// seconds, that is 24 * 60 * 60, one day. The texts are only marked in the table and translated
// when added, so retranslate can call this again for a new language.
void Options::fillAnswerTimeouts()
{
    const std::pair<const char*, int> items[] = { { QT_TR_NOOP("20 seconds"), 20 }, { QT_TR_NOOP("1 Minute"), 60 },
        { QT_TR_NOOP("5 Minutes"), 300 }, { QT_TR_NOOP("10 Minutes"), 600 }, { QT_TR_NOOP("15 Minutes"), 900 },
        { QT_TR_NOOP("30 Minutes"), 1800 }, { QT_TR_NOOP("Indefinitely"), 86400 } };
    ui.sip_answertimeout->clear();
    for (const auto& [text, seconds] : items)
        ui.sip_answertimeout->addItem(tr(text), seconds);
}

void Options::fillRecordModes()
{
    const std::pair<const char*, int> items[]
        = { { QT_TR_NOOP("Audio input direct"), 6 }, { QT_TR_NOOP("OUT stream"), 0 }, { QT_TR_NOOP("IN stream"), 2 },
              { QT_TR_NOOP("OUT and IN stream Mix"), 1 }, { QT_TR_NOOP("OUT and IN stream as separate channels"), 4 },
              { QT_TR_NOOP("OUT and IN stream as separate files"), 5 } };
    {
        // clear and addItem would move the selection and run on_RecordingComboChanged for modes
        // nobody chose. The index is left at -1, so that the next step counts as a change.
        const QSignalBlocker block(ui.comboRecord);
        ui.comboRecord->clear();
        for (const auto& [text, mode] : items)
            ui.comboRecord->addItem(tr(text), mode);
        ui.comboRecord->setCurrentIndex(-1);
    }
    // Outside the blocker on purpose: going from -1 to the stored mode sends currentIndexChanged,
    // even if the same mode was selected before the refill. A stored mode that is not in the list
    // leaves the index at -1, and takeControls then keeps the stored value.
    ui.comboRecord->setCurrentIndex(ui.comboRecord->findData(m_store->number("Options/ReturnStreamRecording")));
}

void Options::retranslate()
{
    // retranslateUi knows only the texts of the form; combo rows added by code have to be filled
    // again by their own functions.
    ui.retranslateUi(this);
    fillStationsNrMax();
    {
        // The answer time-outs in the new language, the choice kept.
        const QVariant chosen = ui.sip_answertimeout->currentData();
        fillAnswerTimeouts();
        if (const int i = ui.sip_answertimeout->findData(chosen); i >= 0)
            ui.sip_answertimeout->setCurrentIndex(i);
    }
    // The number is the position in m_shortcuts; two sets of three defaults share the positions 0
    // to 2. An entry is replaced only while it still equals an English default at its position, so
    // a text typed by the user stays.
    const std::pair<int, const char*> fixed[]
        = { { 0, QT_TR_NOOP("Goal!") }, { 1, QT_TR_NOOP("Call Me") }, { 2, QT_TR_NOOP("Help") },
              { 0, QT_TR_NOOP("Hold On") }, { 1, QT_TR_NOOP("Call Us") }, { 2, QT_TR_NOOP("To Busy") } };
    for (const auto& [at, text] : fixed) {
        if (m_shortcuts.size() > at && m_shortcuts[at] == QLatin1String(text))
            m_shortcuts[at] = tr(text);
    }
}

// ---- page set and small services --------------------------------------------------------

void Options::updateTabs()
{
    // The protocol table ends with an entry of type -1. One SIP protocol in it is enough for the
    // SIP page.
    bool sip = false;
    for (const ProtocolEntry* p = livelib_protocol_table(0); p && p->type != -1; ++p)
        sip = sip || connection_is_sip(p->type);
    // indexOf gives -1 for a page that is not in the tab widget. removeTab takes the page out
    // without deleting it, so the same page can be added again on a later call; it then goes to
    // the end of the tabs.
    const int at = ui.tabWidget->indexOf(ui.tab_SIP);
    if (sip && at < 0)
        ui.tabWidget->addTab(ui.tab_SIP, QStringLiteral("SIP"));
    else if (!sip && at >= 0)
        ui.tabWidget->removeTab(at);
    if (ui.tabWidget->indexOf(ui.tab_instance) < 0)
        ui.tabWidget->addTab(ui.tab_instance, tr("Instance"));
    ui.frameEmber->show();
    if (const int live = ui.tabWidget->indexOf(ui.tab_LivePages); live >= 0)
        ui.tabWidget->removeTab(live);
}

// Writes its two keys at once instead of calling save(), so values still being edited in the
// dialog are not stored along with them.
void Options::setEmberIdentity(const QString& name, int groupTag)
{
    m_store->setValue("Options/Ember/Name", name);
    m_store->setValue("Options/Ember/GroupTag", groupTag);
    m_store->writeValue("Options/Ember/Name");
    m_store->writeValue("Options/Ember/GroupTag");
}

// Prepares the page but does not show the dialog. An index outside the tabs, such as -1 from
// networkTabIndex, keeps the current page and only refreshes the visibility of the configuration
// frame.
void Options::showAtTab(int tabIndex)
{
    m_store->refreshOnShow();
    if (tabIndex >= 0 && tabIndex < ui.tabWidget->count())
        ui.tabWidget->setCurrentIndex(tabIndex);
    else
        ui.configframe->setVisible(m_store->flag("Options/ConfigOn"));
}

void Options::setAutoGrid(int n)
{
    // Leaving early for an unchanged value spares a write to the settings.
    if (n == m_store->number("Options/AutoGrid"))
        return;
    m_store->setValue("Options/AutoGrid", n);
    // 0 switches the grid off and leaves the last column count in the field, so that ticking the
    // box again offers it.
    if (n != 0)
        ui.poscolumns->setText(QString::number(n));
    ui.checkAutoGrid->setChecked(n > 0);
    m_store->writeValue("Options/AutoGrid");
}

void Options::setEmberPort(int port)
{
    m_store->setValue("Options/Ember/Port", port);
    // The field shows the port read back from the store, not the argument, so the two cannot
    // disagree.
    ui.emberport->setText(QString::number(m_store->number("Options/Ember/Port")));
    m_store->writeValue("Options/Ember/Port");
    // The disabled field also works as a marker: validate does not check it and takeControls does
    // not store it, so OK cannot replace the port set here.
    ui.emberport->setEnabled(false);
}

QString Options::emberTagColor() const
{
    return QLatin1String(groupTagColour(m_store->number("Options/Ember/GroupTag")));
}

// -1 when the page is not in the tab widget; showAtTab accepts that.
int Options::networkTabIndex() const
{
    return ui.tabWidget->indexOf(ui.tab_network);
}

int Options::recordingTabIndex() const
{
    return ui.tabWidget->indexOf(ui.tab_Recording);
}

// An empty url stands for the user's own phonebook. If both phonebooks have the same address the
// user's credentials win, being tested first. For any other address user and pw stay untouched, so
// stored credentials are not handed out for a server they do not belong to.
void Options::GetPhonebookCredentials(QString& url, QString* user, QString* pw)
{
    if (!user || !pw)
        return;
    if (url.isEmpty() || url == m_store->text("Options/pbURL")) {
        *user = m_store->text("Options/epbUser");
        *pw = m_store->text("Options/epbPassword");
    } else if (url == m_store->text("Options/pbFixedURL")) {
        *user = m_store->text("Options/pbFixedUser");
        *pw = m_store->text("Options/pbFixedPassword");
    }
}

void Options::GetUploadCredentials(QString* user, QString* pw)
{
    if (user)
        *user = m_store->text("Upload/euser");
    if (pw)
        *pw = m_store->text("Upload/epassword");
}

void Options::GetFTPUploadCredentials(QString* user, QString* pw)
{
    // Works in both directions: a caller's empty text is filled from the store, while a text that
    // is not empty is taken as an encrypted secret and replaced by its decrypted form. A null
    // pointer is skipped.
    const auto answer = [](QString* text, const QString& held) {
        if (!text)
            return;
        *text = text->isEmpty() ? held : decryptSecretString(*text);
    };
    answer(user, m_store->text("Upload/FTP/User"));
    answer(pw, m_store->text("Upload/FTP/Password"));
}

void Options::NewDefaultFolder(QString folder)
{
    // show() comes first because showEvent puts the stored folder into the field; a folder set
    // before it would be overwritten. An empty folder just brings the dialog to the front.
    show();
    activateWindow();
    raise();
    setFocus();
    if (folder.isEmpty())
        return;
    // Handed to the engine controller on OK, like a folder picked in the dialog.
    ui.recordinglocation->setText(folder);
    on_RecordingFormatChanged();
}

// ---- show and hide ------------------------------------------------------------------------

void Options::showEvent(QShowEvent* event)
{
    // Copies the store into the controls, so edits left over from a cancelled session disappear.
    // provisioningArrived also calls it directly, to show new values in an open dialog. A key
    // filled here needs its counterpart in takeControls, or an edit is lost on OK.
    OptionStore& s = *m_store;
    clearMarks();
    s.refreshOnShow();
    fillNetworkInterfaces();

    setChecked(ui.extra_id_on, s.flag("Options/SIP/ExtraIDOn"));
    // Set by hand, as the blocked toggled signal cannot do it.
    ui.extra_ids_frame->setVisible(ui.extra_id_on->isChecked());
    loadExtraIdentities();
    loadUploadServers();

    ui.FTP_country->setText(s.text("Upload/FTP/Country"));
    ui.FTP_organisation->setText(s.text("Upload/FTP/Organisation"));
    ui.FTP_reporter->setText(s.text("Upload/FTP/Reporter"));
    ui.FTP->setChecked(s.flag("Upload/FTP/On"));
    ui.STORY_FTP_on->setChecked(s.number("Upload/STORY/Output") != 0);
    ui.STORY_Cloud_dest->setText(s.text("Upload/STORY/Cloud"));
    ui.STORY_author->setText(s.text("Upload/STORY/Author"));
    ui.STORY_organisation->setText(s.text("Upload/STORY/Organisation"));
    ui.STORY_on->setChecked(s.flag("Options/STORY"));

    ui.uploadURL->setText(s.text("Upload/URL"));
    ui.reporter->setText(s.text("Options/Reporter"));
    ui.organisation->setText(s.text("Options/Organisation"));
    ui.uploadUser->setText(s.text("Upload/euser"));
    ui.uploadPassword->setText(s.text("Upload/epassword"));
    setChecked(ui.AFT, s.flag("Options/AFT"));
    // setChecked held the signal back, so the slot is called directly to show or hide the upload
    // fields.
    on_AFT_toggled(ui.AFT->isChecked());

    ui.Password->setText(s.text("Options/eDefaultPassword"));
    ui.User->setText(s.text("Options/eDefaultUser"));
    ui.sipdisplayname->setText(s.text("Options/SipDisplayname"));
    ui.sipserveredit->setText(s.text("Options/DefaultSipServer"));
    ui.rtpportedit->setText(s.text("Options/RTPPort"));
    ui.ipv6->setChecked(s.number("Options/EnableIPV6") != 0);
    ui.autoanswer->setChecked(s.flag("Options/AutoAnswer"));

    ui.pbURL->setText(s.text("Options/pbURL"));
    ui.pbuser->setText(s.text("Options/epbUser"));
    ui.pbpassword->setText(s.text("Options/epbPassword"));
    ui.AutoLoadPhonebook->setChecked(s.flag("Options/pbAutoLoad"));

    ui.AutoConnectAtStartup->setChecked(s.flag("Options/AutoConnectAtStartup"));
    ui.MicMuteNotCue->setChecked(s.flag("Options/MicMuteNotCue"));
    ui.AutoUpdateCheck->setChecked(s.flag("Options/AutoCheckUpdates"));
    ui.connectionquality->setChecked(s.flag("Options/ShowConnectionQuality"));
    ui.cpuinfo->setChecked(s.flag("Options/ShowCPUinfo"));
    ui.ringtone->setChecked(s.flag("Options/SipRingtone"));
    ui.recordinglocation->setText(s.text("Options/DefaultRecordingFolder"));

    fillRingtones();
    // Moves the recording combo box to the stored mode and so already runs
    // on_RecordingComboChanged. The channel and bit buttons are set further down.
    fillRecordModes();

    setChecked(ui.autoloadrec, s.flag("Options/AutoLoadRecording"));
    ui.buttonguard->setChecked(s.flag("Options/ButtonGuard"));
    ui.micFaderAsLevel->setChecked(s.flag("Options/MicFaderAsLevel"));
    ui.micsliderlock->setChecked(s.flag("Options/MicSliderLock"));
    setChecked(ui.AutoCallForward, s.flag("Options/AutoCallForward"));
    ui.rt_clock->setChecked(s.flag("Options/ShowClock"));
    ui.checkDiffColor->setChecked(s.flag("Options/DifferentiateWithoutColor"));
    ui.number->setText(s.text("Options/CFNumber"));
    ui.numberoff->setText(s.text("Options/CFNumberOff"));
    showAll({ ui.number_label, ui.number, ui.numberoff_label, ui.numberoff }, s.flag("Options/AutoCallForward"));

    ui.config_lastloaded->setText(tr("Last loaded: ") + s.text("Options/ConfigLoaded"));
    ui.LoggingLevel->setCurrentIndex(s.number("Options/LoggingLevel"));
    ui.LoggingDays->setCurrentIndex(s.number("Options/LoggingDays"));
    ui.logfilelocation->setText(s.text("Options/LogDir"));

    ui.emberport->setText(QString::number(s.number("Options/Ember/Port")));
    ui.embername->setText(s.text("Options/Ember/Name"));
    ui.emberastitle->setChecked(s.flag("Options/Ember/NameAsTitle"));
    ui.emberastag->setChecked(s.flag("Options/Ember/NameAsTag"));
    ui.EmberTagColor->setStyleSheet(QStringLiteral("QFrame{background-color: %1}").arg(emberTagColor()));

    setChecked(ui.autoplayfile, s.flag("Options/AutoPlayFile"));
    // A grid of 0 leaves the field alone, which then keeps the column count that the constructor
    // worked out from the screen width.
    const int grid = s.number("Options/AutoGrid");
    ui.checkAutoGrid->setChecked(grid > 0);
    if (grid != 0)
        ui.poscolumns->setText(QString::number(grid));

    // A stored number without a row gives -1 from findData; the selection then stays where it is
    // instead of becoming empty.
    if (const int i = ui.LanguageSet->findData(s.number("Options/LanguageSet6")); i >= 0)
        ui.LanguageSet->setCurrentIndex(i);
    ui.rtp_alarm->setCurrentIndex(s.number("Options/RtpTimeOutAlarm"));
    if (const int i = ui.sip_answertimeout->findData(s.number("Options/SipAnswerTimout")); i >= 0)
        ui.sip_answertimeout->setCurrentIndex(i);
    ui.rtp_timeout->setCurrentIndex(s.number("Options/RtpTimeOut"));

    ui.showDisplayName->setChecked(s.flag("Options/ShowSipDisplayName"));
    setChecked(ui.UPNP, s.flag("Options/EnableUPNP"));
    ui.ipEchoService->setText(s.text("Options/IpEchoService"));

    setFocus();
    fitRectToScreen(this, m_rect);

    ui.stationsNrMax->setCurrentIndex(s.number("Options/StationsNrMax") == 5 ? 0 : 1);
    ui.editFadeType->setCurrentIndex(s.number("Options/FadeType"));
    ui.autoRecord->setChecked(s.flag("Options/AutoRecordOn"));

    (s.number("Options/RecordNrBits") >= 20 ? ui.check24bit : ui.check16bit)->setChecked(true);
    // 1 is mono, 2 is stereo, and any other value selects the station's own format, which
    // takeControls stores as 0.
    const int channels = s.number("Options/RecordNrChannels");
    (channels == 1 ? ui.checkMono : channels == 2 ? ui.checkStereo : ui.checkAsStation)->setChecked(true);
    // Comes after the folder, the recording mode and the radio buttons are set, because it reads
    // them all to work out the remaining recording time.
    on_RecordingFormatChanged();

    const int leaving = s.number("Options/onLeavingEditor");
    (leaving == 1 ? ui.checkEditorSave : leaving == 2 ? ui.checkEditorAsk : ui.checkEditorCancel)->setChecked(true);
    ui.phoneUI->setChecked(s.flag("Options/EnablePhoneUI"));

    if (event)
        QDialog::showEvent(event);

    // Called by hand since the tab widget sends currentChanged only for another page. Reopening
    // the dialog on the network page would otherwise leave old information there.
    on_tabWidget_currentChanged(ui.tabWidget->currentIndex());

    // 0 is light and 1 is dark; any other value, such as the -1 from takeControls, follows the
    // system.
    const int style = s.number("Options/ThemeStyle");
    (style == 0 ? ui.radioLightTheme : style == 1 ? ui.radioDarkTheme : ui.radioSystemTheme)->setChecked(true);
    const int skin = s.number("Options/DisplayTheme");
    (skin == 0          ? ui.radioTheme0
            : skin == 1 ? ui.radioTheme1
            : skin == 2 ? ui.radioTheme2
                        : ui.radioTheme3)
        ->setChecked(true);
    ui.DeduDIntegration->setChecked(s.flag("Options/DeduDIntegration"));
    ui.checkGuestNotification->setChecked(!s.flag("Buttons/MuteBell"));

    // One number holds two settings: the size is the level and the sign tells whether detection is
    // on. 40 shows 40 with the box ticked, -40 shows 40 with it clear, so the level survives
    // switching off. 0 counts as off.
    const int silence = s.number("Options/SilenceDetectLevel");
    ui.editSilenceLevel->setText(QString::number(std::abs(silence)));
    ui.checkSilenceDetect->setChecked(silence > 0);

    const QString mx = s.text("Options/ProductionUrl");
    setChecked(ui.checkMXlocal, !mx.isEmpty() && mx == QLatin1String("127.0.0.1"));
    setChecked(ui.checkMXremote, !mx.isEmpty() && mx != QLatin1String("127.0.0.1"));
    ui.mxremoteurl->setText(ui.checkMXremote->isChecked() ? mx : QString());
}

void Options::hideEvent(QHideEvent* event)
{
    // OK and Cancel both end here once the dialog is hidden, so the geometry is kept even when the
    // options are not.
    m_rect = geometry();
    m_settings.setValue(QStringLiteral("Geometry/Options"), m_rect);
    QDialog::hideEvent(event);
}

void Options::keyReleaseEvent(QKeyEvent* event)
{
    QWidget::keyReleaseEvent(event);
}

void Options::fillRingtones()
{
    ui.ringtones->clear();
    const QDir scheme(m_soundScheme);
    // Without the sound folder the list stays empty, the built-in ringtone included.
    if (m_soundScheme.isEmpty() || !scheme.exists())
        return;
    ui.ringtones->addItem(tr("QIRA Default"), QStringLiteral("qrc:/files/ringtone.wav"));
    for (const QFileInfo& f : scheme.entryInfoList(QDir::Files | QDir::Readable, QDir::Name)) {
        // Files with "default" in their name are left out, whatever the case, and so are empty
        // files, which would play nothing.
        if (f.completeBaseName().contains(QLatin1String("default"), Qt::CaseInsensitive) || f.size() == 0)
            continue;
        ui.ringtones->addItem(f.completeBaseName(), f.absoluteFilePath());
    }
    // The item data is the path or the resource address, not the shown name; the same text is
    // stored and handed to RingTone.
    if (const int i = ui.ringtones->findData(m_store->text("Options/SipRingtoneName")); i >= 0)
        ui.ringtones->setCurrentIndex(i);
}

void Options::fillNetworkInterfaces()
{
    ui.nic_combo_ls->clear();
    ui.nic_combo_ls->addItem(tr("Default"), -1);
    // Default is selected before the search, so it remains the choice when the stored interface is
    // down, unplugged or filtered out below.
    ui.nic_combo_ls->setCurrentIndex(0);
    const int held = m_store->number("Options/Nic");
    for (const QNetworkInterface& nic : QNetworkInterface::allInterfaces()) {
        QString kind;
        switch (nic.type()) {
        case QNetworkInterface::Virtual:
            kind = QStringLiteral("Virtual");
            break;
        case QNetworkInterface::Ethernet:
            kind = QStringLiteral("LAN");
            break;
        case QNetworkInterface::Ppp:
            kind = tr("PPP");
            break;
        case QNetworkInterface::Wifi:
            kind = tr("WIFI");
            break;
        case QNetworkInterface::Ieee80216:
            kind = QStringLiteral("WiMAX");
            break;
        case QNetworkInterface::Ieee1394:
            kind = QStringLiteral("FireWire");
            break;
        default:
            break;
        }
        const auto flags = nic.flags();
        // Interfaces that cannot carry a connection right now are left out: those without an
        // address, not up, not running, or loopback.
        if (nic.addressEntries().isEmpty() || !flags.testFlag(QNetworkInterface::IsUp)
            || !flags.testFlag(QNetworkInterface::IsRunning) || flags.testFlag(QNetworkInterface::IsLoopBack))
            continue;
        // One good address is enough. Any IPv4 address counts, but an IPv6 address must pass
        // usableIpv6, which is also told whether the system marks the address as ineligible for
        // DNS.
        bool qualifies = false;
        for (const QNetworkAddressEntry& e : nic.addressEntries()) {
            const QHostAddress a = e.ip();
            if (a.protocol() == QAbstractSocket::IPv4Protocol)
                qualifies = true;
            else if (a.protocol() == QAbstractSocket::IPv6Protocol
                && usableIpv6(a, e.dnsEligibility() != QNetworkAddressEntry::DnsIneligible))
                qualifies = true;
        }
        if (!qualifies)
            continue;
        // The system's interface index is the item data; it is what gets stored and what
        // SelectNetworkInterface receives.
        ui.nic_combo_ls->addItem(kind + QStringLiteral(" : ") + nic.humanReadableName(), nic.index());
        if (nic.index() == held)
            ui.nic_combo_ls->setCurrentIndex(ui.nic_combo_ls->count() - 1);
    }
}

// ---- OK and Cancel ------------------------------------------------------------------------

void Options::markInvalid(QLineEdit* field, const QString& why)
{
    // Marks one field as the reason for a refused OK. The property lets clearMarks find the field
    // again, and the tooltip carries the reason.
    m_invalid = field;
    field->setProperty("invalid", true);
    field->setStyleSheet(QStringLiteral("QLineEdit{border: 2px solid #d00000;}"));
    field->setToolTip(why);
    // Climbs from the field through its parents until one of them is a page of the tab widget,
    // then opens that page. A field outside the tabs ends the loop without a change of page.
    for (QWidget* p = field; p; p = p->parentWidget()) {
        const int page = ui.tabWidget->indexOf(p);
        if (page >= 0) {
            ui.tabWidget->setCurrentIndex(page);
            break;
        }
    }
    // After the page change, since a field on a hidden page cannot take the focus.
    field->setFocus(Qt::OtherFocusReason);
    // The field's name only: what it holds may be a secret.
    log_printf(2, "Warning| Options: %s refused on OK", qPrintable(field->objectName()));
}

void Options::clearMarks()
{
    // Looks for the property instead of using m_invalid, so a mark is found whichever field
    // carries it. Fields without a mark keep their style sheet and tooltip.
    for (QLineEdit* e : findChildren<QLineEdit*>()) {
        if (!e->property("invalid").toBool())
            continue;
        e->setProperty("invalid", false);
        e->setStyleSheet(QString());
        e->setToolTip(QString());
    }
    m_invalid = nullptr;
}

bool Options::validate()
{
    // Stops at the first bad field, so one mark at a time is shown. The rows of the identity and
    // server lists are checked by their item data, so storeServerEdits and storeIdentityEdits must
    // have run before.
    clearMarks();
    if (!isPortList(ui.rtpportedit->text())) {
        markInvalid(ui.rtpportedit, tr("A port from 1 to 65535, or several as port[@interface];port"));
        return false;
    }
    // A disabled field holds the port from setEmberPort and is not the user's to correct, so it is
    // skipped. An empty field passes as well.
    if (ui.emberport->isEnabled() && !ui.emberport->text().trimmed().isEmpty()) {
        bool ok = false;
        const int port = numberOf(ui.emberport->text(), &ok);
        if (!ok || port < 1 || port > 65535) {
            markInvalid(ui.emberport, tr("A port from 1 to 65535"));
            return false;
        }
    }
    // An empty level is accepted; takeControls turns it into 0.
    if (!ui.editSilenceLevel->text().trimmed().isEmpty()) {
        bool ok = false;
        const int level = numberOf(ui.editSilenceLevel->text(), &ok);
        if (!ok || level < 0 || level > 200) {
            markInvalid(ui.editSilenceLevel, tr("A level in dB from 0 to 200"));
            return false;
        }
    }
    if (!isEchoService(ui.ipEchoService->text())) {
        markInvalid(ui.ipEchoService, tr("A host name, or an http address"));
        return false;
    }
    if (!ui.sipserveredit->text().trimmed().isEmpty() && !isServerAddress(ui.sipserveredit->text())) {
        markInvalid(ui.sipserveredit, tr("A server as host[:port]"));
        return false;
    }
    for (int i = 0; i < ui.extra_ids->count(); ++i) {
        const ExtraIdentityRow row = ExtraIdentityRow::fromRow(ui.extra_ids->itemData(i).toString());
        if (row.server.isEmpty() || isServerAddress(row.server))
            continue;
        // The faulty row is selected first, so that the marked field belongs to it and the user
        // sees the server in question.
        ui.extra_ids->setCurrentIndex(i);
        markInvalid(ui.extra_id_server, tr("A server as host[:port]"));
        return false;
    }
    if (!isServerUrl(ui.pbURL->text())) {
        markInvalid(ui.pbURL, tr("An address without blanks, such as https://host/path"));
        return false;
    }
    // The default server is row 0. While it is being edited its address is taken from the field,
    // otherwise from m_defaultServer, whose values are address, directory, user and password in
    // this order.
    if (currentServerIndex == 0 && !isServerUrl(ui.FTP_uploadURL->text())) {
        markInvalid(ui.FTP_uploadURL, tr("An address without blanks, such as ftp://host"));
        return false;
    }
    if (currentServerIndex != 0 && !isServerUrl(m_defaultServer.value(0))) {
        ui.servers->setCurrentIndex(0);
        markInvalid(ui.FTP_uploadURL, tr("An address without blanks, such as ftp://host"));
        return false;
    }
    // Starts at 1, as row 0, the default server, was checked above.
    for (int i = 1; i < ui.servers->count(); ++i) {
        if (isServerUrl(UploadServerEntry::fromRow(ui.servers->itemData(i).toString()).address))
            continue;
        ui.servers->setCurrentIndex(i);
        markInvalid(ui.FTP_uploadURL, tr("An address without blanks, such as ftp://host"));
        return false;
    }
    if (ui.checkMXremote->isChecked() && !isRemoteMx(ui.mxremoteurl->text())) {
        markInvalid(ui.mxremoteurl, tr("An address or host name, optionally with a path such as /mixer"));
        return false;
    }
    // The folder comes last because folderUsable may create it; a mistake in an earlier field is
    // reported before anything touches the disk.
    if (!folderUsable(ui.recordinglocation->text())) {
        markInvalid(ui.recordinglocation, tr("A folder in which recordings can be written"));
        return false;
    }
    return true;
}

void Options::takeLists()
{
    storeServerEdits();
    storeIdentityEdits();
    // Rebuilds a stored list from its combo box. kOriginalRow holds the position a row had in the
    // old list, so whatever else that entry carries is kept and only its row text is renewed. With
    // A, B, C stored and rows pointing to 2 and 0, the result is C, A, and B is dropped. A
    // position outside the old list starts a new entry.
    const auto rows = [](QComboBox* box, int first, QList<ListEntry>& from) {
        QList<ListEntry> out;
        for (int i = first; i < box->count(); ++i) {
            const int original = box->itemData(i, kOriginalRow).toInt();
            ListEntry e = original >= 0 && original < from.size() ? from[original] : ListEntry {};
            e.row = box->itemData(i).toString();
            out << e;
        }
        // Replaced only after the loop, which still reads the old entries by position.
        from = out;
    };
    // Servers that the store reports as fixed are not replaced. Otherwise row 0 is left out, as
    // the default server has its own Upload/FTP keys below.
    if (!m_store->serversFixed())
        rows(ui.servers, 1, m_store->uploadServers());
    rows(ui.extra_ids, 0, m_store->extraIdentities());
    m_store->setStoryFtpServer(ui.STORY_FTP_dest->currentData().toString());
    m_store->setValue("Upload/FTP/URL", m_defaultServer.value(0));
    m_store->setValue("Upload/FTP/Directory", m_defaultServer.value(1));
    m_store->setValue("Upload/FTP/User", m_defaultServer.value(2));
    m_store->setValue("Upload/FTP/Password", m_defaultServer.value(3));
}

void Options::takeControls()
{
    // The counterpart of showEvent: puts the controls into the store without writing the settings,
    // which is left to save(). Relies on validate for the texts, so numbers are converted here
    // without a further check.
    OptionStore& s = *m_store;
    s.setValue("Options/SIP/ExtraIDOn", ui.extra_id_on->isChecked());
    s.setValue("Options/StationsNrMax", ui.stationsNrMax->currentData());
    m_shortcuts = { ui.editButton1->text(), ui.editButton2->text(), ui.editButton3->text() };

    s.setValue("Options/ThemeStyle", ui.radioLightTheme->isChecked() ? 0 : ui.radioDarkTheme->isChecked() ? 1 : -1);
    // Counts along with the buttons: with radioTheme1 checked skin goes from 0 to 1 and the loop
    // ends there. The last button gives 3 when checked, and -1 is left when none is.
    int skin = -1;
    for (QRadioButton* b : { ui.radioTheme0, ui.radioTheme1, ui.radioTheme2, ui.radioTheme3 }) {
        ++skin;
        if (b->isChecked())
            break;
        if (b == ui.radioTheme3)
            skin = -1;
    }
    s.setValue("Options/DisplayTheme", skin);
    s.setValue("Options/ShowClock", ui.rt_clock->isChecked());
    s.setValue("Options/ButtonGuard", ui.buttonguard->isChecked());
    s.setValue("Options/ShowConnectionQuality", ui.connectionquality->isChecked());
    s.setValue("Options/ShowCPUinfo", ui.cpuinfo->isChecked());
    // Packs the level and the switch into one signed number, the form that showEvent takes apart:
    // 40 with the box clear becomes -40.
    const int level = std::abs(ui.editSilenceLevel->text().trimmed().toInt());
    s.setValue("Options/SilenceDetectLevel", ui.checkSilenceDetect->isChecked() ? level : -level);
    s.setValue("Options/AutoConnectAtStartup", ui.AutoConnectAtStartup->isChecked());
    s.setValue("Options/RtpTimeOutAlarm", ui.rtp_alarm->currentIndex());
    s.setValue("Options/LoggingLevel", ui.LoggingLevel->currentIndex());
    s.setValue("Options/LoggingDays", ui.LoggingDays->currentIndex());
    s.setValue("Options/LogDir", ui.logfilelocation->text());
    s.setValue("Options/DeduDIntegration", ui.DeduDIntegration->isChecked());
    s.setValue("Options/MicSliderLock", ui.micsliderlock->isChecked());
    s.setValue("Options/MicFaderAsLevel", ui.micFaderAsLevel->isChecked());
    s.setValue("Options/MicMuteNotCue", ui.MicMuteNotCue->isChecked());
    s.setValue("Options/DifferentiateWithoutColor", ui.checkDiffColor->isChecked());
    s.setValue("Options/AutoCallForward", ui.AutoCallForward->isChecked());
    s.setValue("Options/CFNumber", ui.number->text());
    s.setValue("Options/CFNumberOff", ui.numberoff->text());
    s.setValue("Buttons/MuteBell", !ui.checkGuestNotification->isChecked());

    s.setValue("Options/LanguageSet6", ui.LanguageSet->currentData());
    s.setValue("Options/AutoCheckUpdates", ui.AutoUpdateCheck->isChecked());
    s.setValue("Options/pbURL", ui.pbURL->text());
    s.setValue("Options/epbUser", ui.pbuser->text());
    s.setValue("Options/epbPassword", ui.pbpassword->text());
    s.setValue("Options/pbAutoLoad", ui.AutoLoadPhonebook->isChecked());

    s.setValue("Options/DefaultRecordingFolder", ui.recordinglocation->text());
    // With nothing selected there is no mode to store, so the old one stays.
    if (ui.comboRecord->currentIndex() >= 0)
        s.setValue("Options/ReturnStreamRecording", ui.comboRecord->currentData());
    // 0 stands for the station's own format, the third choice beside mono and stereo.
    s.setValue("Options/RecordNrChannels", ui.checkMono->isChecked() ? 1 : ui.checkStereo->isChecked() ? 2 : 0);
    s.setValue("Options/RecordNrBits", ui.check16bit->isChecked() ? 16 : 24);
    s.setValue("Options/AutoRecordOn", ui.autoRecord->isChecked());
    s.setValue("Options/AutoLoadRecording", ui.autoloadrec->isChecked());
    s.setValue("Options/AutoPlayFile", ui.autoplayfile->isChecked());
    s.setValue("Options/FadeType", ui.editFadeType->currentIndex());
    s.setValue("Options/onLeavingEditor", ui.checkEditorSave->isChecked() ? 1 : ui.checkEditorAsk->isChecked() ? 2 : 0);

    s.setValue("Options/DefaultSipServer", ui.sipserveredit->text().trimmed());
    s.setValue("Options/eDefaultUser", ui.User->text());
    s.setValue("Options/eDefaultPassword", ui.Password->text());
    s.setValue("Options/SipDisplayname", ui.sipdisplayname->text());
    s.setValue("Options/RTPPort", ui.rtpportedit->text().trimmed());
    s.setValue("Options/EnableIPV6", ui.ipv6->isChecked() ? 1 : 0);
    s.setValue("Options/AutoAnswer", ui.autoanswer->isChecked());
    s.setValue("Options/SipRingtone", ui.ringtone->isChecked());
    s.setValue("Options/SipRingtoneName", ui.ringtones->currentData().toString());
    s.setValue("Options/SipAnswerTimout", ui.sip_answertimeout->currentData());
    s.setValue("Options/RtpTimeOut", ui.rtp_timeout->currentIndex());
    s.setValue("Options/ShowSipDisplayName", ui.showDisplayName->isChecked());
    s.setValue("Options/EnablePhoneUI", ui.phoneUI->isChecked());

    s.setValue("Upload/FTP/On", ui.FTP->isChecked());
    s.setValue("Upload/FTP/Reporter", ui.FTP_reporter->text());
    s.setValue("Upload/FTP/Country", ui.FTP_country->text());
    s.setValue("Upload/FTP/Organisation", ui.FTP_organisation->text());
    s.setValue("Upload/STORY/Output", ui.STORY_FTP_on->isChecked() ? 1 : 0);
    s.setValue("Upload/STORY/Cloud", ui.STORY_Cloud_dest->text());
    s.setValue("Upload/STORY/Author", ui.STORY_author->text());
    s.setValue("Upload/STORY/Organisation", ui.STORY_organisation->text());
    s.setValue("Options/STORY", ui.STORY_on->isChecked());
    s.setValue("Options/AFT", ui.AFT->isChecked());
    s.setValue("Upload/URL", ui.uploadURL->text());
    s.setValue("Upload/euser", ui.uploadUser->text());
    s.setValue("Upload/epassword", ui.uploadPassword->text());
    s.setValue("Options/Reporter", ui.reporter->text());
    s.setValue("Options/Organisation", ui.organisation->text());

    s.setValue("Options/Nic", ui.nic_combo_ls->currentData());
    s.setValue("Options/EnableUPNP", ui.UPNP->isChecked());
    s.setValue("Options/IpEchoService", ui.ipEchoService->text().trimmed());
    s.setValue("Options/Ember/Name", ui.embername->text());
    // A port fixed by setEmberPort disables the field, and its stored value must not be replaced
    // from here.
    if (ui.emberport->isEnabled())
        s.setValue("Options/Ember/Port", ui.emberport->text().trimmed());
    s.setValue("Options/Ember/NameAsTitle", ui.emberastitle->isChecked());
    s.setValue("Options/Ember/NameAsTag", ui.emberastag->isChecked());
    // The stored number is the switch as well: 0 when the box is clear, otherwise the column
    // count.
    s.setValue("Options/AutoGrid", ui.checkAutoGrid->isChecked() ? ui.poscolumns->text().trimmed().toInt() : 0);
    QString mx;
    // Remote is tested second and so wins if both boxes are ticked. With neither ticked the text
    // stays empty, which showEvent reads as no production link.
    if (ui.checkMXlocal->isChecked())
        mx = QStringLiteral("127.0.0.1");
    if (ui.checkMXremote->isChecked())
        mx = ui.mxremoteurl->text().trimmed();
    s.setValue("Options/ProductionUrl", mx);
}

void Options::on_OK_clicked()
{
    // Read before takeControls overwrites the flag; the comparison at the end needs the old state.
    const bool updatesWereOn = m_store->flag("Options/AutoCheckUpdates");
    // Moves what stands in the edit fields into the list rows, which is where validate and
    // takeLists look for it.
    storeServerEdits();
    storeIdentityEdits();
    if (!validate())
        return;

    // A new recording folder reaches the engine controller only now; Cancel keeps the old one.
    const QString folder = ui.recordinglocation->text();
    // The engine is asked only if the folder differs from the stored one, and it may still refuse
    // with a result other than 0. This comes before the store is touched, so a refusal leaves the
    // options unchanged and the dialog open.
    if (m_lib && folder != m_store->text("Options/DefaultRecordingFolder")
        && m_lib->SetRecordFile(folder, QStringLiteral("testikel"), -1, QStringLiteral("%b_%n")) != 0) {
        markInvalid(ui.recordinglocation, tr("A folder in which recordings can be written"));
        return;
    }

    takeLists();
    takeControls();
    m_store->save();

    // Asks for an update check only when the box goes from off to on, not on each OK with it
    // ticked.
    if (m_store->flag("Options/AutoCheckUpdates") && !updatesWereOn)
        emit CheckForUpdates();
    raise();
    // Sent after save(), so whoever reads the options in response gets the new values.
    emit NewOptions();
    emit hideme();
}

void Options::on_Cancel_clicked()
{
    // interfaceChanged hands a picked interface or UPnP switch to the controller at once, so
    // Cancel has to select the stored pair again. The folder needs nothing of the kind, as it
    // reaches the engine only on OK.
    if (m_lib)
        m_lib->SelectNetworkInterface(m_store->number("Options/Nic"), m_store->flag("Options/EnableUPNP"));
    emit hideme();
}

// ---- folders, backup, phonebook --------------------------------------------------------------

void Options::on_ChooseLocation_Log_clicked()
{
    const QString dir = QFileDialog::getExistingDirectory(this, tr("Choose Log files base location for all Instances"),
        ui.logfilelocation->text(), QFileDialog::ShowDirsOnly);
    if (!dir.isEmpty())
        ui.logfilelocation->setText(dir);
}

void Options::on_ChooseLocation_clicked()
{
    const QString dir = QFileDialog::getExistingDirectory(
        this, tr("Choose location to record to"), ui.recordinglocation->text(), QFileDialog::ShowDirsOnly);
    // An empty result means that the user cancelled, and the old folder stays.
    if (dir.isEmpty())
        return;
    ui.recordinglocation->setText(dir);
    // Another folder may lie on another disk, so the remaining recording time is worked out again.
    on_RecordingFormatChanged();
}

void Options::on_gotoLog_clicked()
{
    // Entries still held in memory are written out first, so the folder shows the log up to this
    // moment.
    log_flush();
    QDesktopServices::openUrl(QUrl::fromLocalFile(xplatform::instance().GetPath(xplatform::Log, QString())));
}

void Options::on_BackupData_clicked()
{
    // The dialog asks to be hidden before the file dialog opens, which is why the latter has no
    // parent. The backup itself is the work of whoever receives signalBackupData; a cancelled
    // choice sends nothing.
    emit hideme();
    const QString proposed = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation)
        + QStringLiteral("/Brenva-Backup-%1.zip").arg(QDate::currentDate().toString(Qt::ISODate));
    const QString file = QFileDialog::getSaveFileName(
        nullptr, tr("Choose File Destination for Backup"), proposed, tr("Zip Archive (*.zip)"));
    if (!file.isEmpty()) {
        qInfo().noquote() << "Backup to: " + file;
        emit signalBackupData(file);
    }
}

void Options::on_RestoreData_clicked()
{
    // Same order as for the backup: hide, choose, then leave the work to the receiver of the
    // signal.
    emit hideme();
    const QString file = QFileDialog::getOpenFileName(nullptr, tr("Choose Archive File to Restore"),
        QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation), tr("Zip Archive (*.zip)"));
    if (!file.isEmpty()) {
        qInfo().noquote() << "Restore from: " + file;
        emit signalRestoreData(file);
    }
}

// The way in for callers that already have a file name: no dialog, and an empty name is ignored.
void Options::doBackupData(QString filename)
{
    if (filename.isEmpty())
        return;
    qInfo().noquote() << "Backup to: " + filename;
    emit signalBackupData(filename);
}

void Options::doRestoreData(QString filename)
{
    qInfo().noquote() << "Restore from: " + filename;
    if (!filename.isEmpty())
        emit signalRestoreData(filename);
}

void Options::on_LoadPhonebook_clicked()
{
    // The address and its credentials are stored before the signal goes out, because
    // GetPhonebookCredentials answers from the store and compares the address with Options/pbURL.
    // These three keys are written at once, so a later Cancel does not take them back.
    m_store->setValue("Options/pbURL", ui.pbURL->text());
    m_store->setValue("Options/epbPassword", ui.pbpassword->text());
    m_store->setValue("Options/epbUser", ui.pbuser->text());
    m_store->writeValue("Options/pbURL");
    m_store->writeValue("Options/epbUser");
    m_store->writeValue("Options/epbPassword");
    emit NewPbURL(m_store->text("Options/pbURL"));
}

void Options::on_update_config_clicked()
{
    ui.config_lastloaded->setText(tr("Loading..."));
    // The label is painted before the source is asked.
    QThread::msleep(50);
    // Lets pending events run, the repaint among them, so other slots may run before reloadConfig
    // is sent.
    QCoreApplication::processEvents();
    emit reloadConfig();
}

void Options::provisioningArrived(const QByteArray& document, const QString& source, const QString& error)
{
    // The label is switched to rich text for the red colour, so the message has to be escaped;
    // part of it can come from the source.
    const auto showError = [this](const QString& text) {
        ui.config_lastloaded->setTextFormat(Qt::RichText);
        ui.config_lastloaded->setText(
            QStringLiteral("<span style=\"color:#ff2222;\">%1</span>").arg(text.toHtmlEscaped()));
    };
    QJsonObject object;
    QString why = error;
    // A failed load skips the parsing. Otherwise parse fills either object or why, so one test
    // below covers both kinds of failure.
    if (why.isEmpty())
        ProvisioningApplier::parse(document, &object, &why);
    if (!why.isEmpty()) {
        // Cut to 200 characters, so a long error does not flood the log.
        log_printf(2, "Warning| Provisioning: %s", qPrintable(why.left(200)));
        showError(why);
        return;
    }
    ProvisioningApplier applier(*m_store, QDir::homePath());
    const ProvisioningResult r = applier.applyJson(object, source);
    using Outcome = ProvisioningResult::Outcome;
    switch (r.outcome) {
    case Outcome::Applied:
    case Outcome::SwitchedOff:
        // The controls show what arrived, so that OK keeps it.
        if (isVisible()) {
            // showEvent does the refill, with an event made up for the call; edits not yet
            // confirmed are replaced by the stored values. A hidden dialog needs none of this, as
            // its next showing refills it.
            QShowEvent refill;
            showEvent(&refill);
        }
        ui.configframe->setVisible(m_store->flag("Options/ConfigOn"));
        // Back to plain text: an earlier error may have left the label in rich text, and the
        // stored name must not be read as markup.
        ui.config_lastloaded->setTextFormat(Qt::PlainText);
        ui.config_lastloaded->setText(tr("Last loaded: ") + m_store->text("Options/ConfigLoaded"));
        break;
    case Outcome::UnknownSource:
        showError(tr("The provisioning source is not one you set"));
        break;
    case Outcome::ConfigOff:
        showError(tr("Provisioning is off"));
        break;
    case Outcome::Empty:
    case Outcome::Message:
        showError(r.message);
        break;
    }
    // Depends on what was changed and not on the outcome, so the rest of the program hears of each
    // change to the options.
    if (r.optionsChanged())
        emit NewOptions();
}

// ---- recording ------------------------------------------------------------------------------

void Options::on_RecordingComboChanged(int)
{
    // -1, when no row is selected, matches neither special mode and shows the full channel choice.
    const int mode = ui.comboRecord->currentData().isValid() ? ui.comboRecord->currentData().toInt() : -1;
    // OUT and IN as separate channels needs two channels, so stereo is set and the choice hidden.
    // setChecked sends no clicked, hence the direct call to refresh the remaining time.
    if (mode == kRecordSeparateChannels) {
        showAll({ ui.groupChannels, ui.groupChannels_label }, false);
        ui.checkStereo->setChecked(true);
        showAll({ ui.checkMono, ui.checkAsStation }, false);
        on_RecordingFormatChanged();
    } else if (mode == kRecordInputDirect) {
        showAll({ ui.groupChannels_label, ui.groupChannels }, false);
    } else {
        showAll({ ui.groupChannels_label, ui.groupChannels, ui.checkMono, ui.checkAsStation }, true);
    }
}

void Options::on_RecordingFormatChanged()
{
    // The same numbers as in the store: 1, 2, or 0 for the station's format. Direct input replaces
    // them with -2, because the channel buttons are hidden in that mode and say nothing about it.
    int channels = ui.checkMono->isChecked() ? 1 : ui.checkStereo->isChecked() ? 2 : 0;
    if (ui.comboRecord->currentData().isValid() && ui.comboRecord->currentData().toInt() == kRecordInputDirect)
        channels = -2;
    const int bits = ui.check16bit->isChecked() ? 16 : 24;
    if (m_lib)
        ui.labelRecRemain->setText(m_lib->RecordingCapacityText(ui.recordinglocation->text(), channels, bits, false));
}

// ---- instance -----------------------------------------------------------------------------

void Options::on_SelectEmberTagColor()
{
    // The number is cut from the button's object name, and names count from 1 while tags count
    // from 0: "color5" becomes "5" and then tag 4. A name without a number gives tag 0. A direct
    // call has no sender and only repaints.
    if (QObject* from = sender()) {
        QString name = from->objectName();
        name.remove(QStringLiteral("color"));
        const int n = name.toInt();
        m_store->setValue("Options/Ember/GroupTag", n > 0 ? n - 1 : 0);
    }
    // emberTagColor reads the tag from the store, so the tag must be set before this line.
    ui.EmberTagColor->setStyleSheet(QStringLiteral("QFrame{background-color: %1}").arg(emberTagColor()));
}

void Options::on_playRingTone_clicked()
{
    // Plays the row selected now, whether or not it has been stored, so a ringtone can be tried
    // before OK.
    xplatform::instance().RingTone(true, false, ui.ringtones->currentData().toString());
}

// ---- visibility switches --------------------------------------------------------------------

void Options::on_presence_toggled(bool on)
{
    showAll({ ui.stationsNrMax_label, ui.stationsNrMax }, on);
}

void Options::on_checkSipPlus_toggled(bool on)
{
    // The station count belongs to on_presence_toggled as well; whichever box was switched last
    // decides whether it is shown.
    showAll({ ui.frameSipPlus, ui.stationsNrMax_label, ui.stationsNrMax }, on);
}

void Options::on_sipmessages_toggled(bool on)
{
    ui.frameShortcuts->setVisible(on);
}

void Options::on_enableWebview_toggled(bool on)
{
    showAll({ ui.webUrl_label, ui.webUrl }, on);
}

void Options::on_enableSoundBites_toggled(bool on)
{
    ui.SoundBitesFrame->setVisible(on);
}

void Options::on_enablePrompter_toggled(bool on)
{
    ui.PrompterFrame->setVisible(on);
}

// Loading a recording and playing it automatically exclude each other, though both may be off. The
// pair hangs on clicked, which setChecked does not send, so the two slots do not call each other
// in turn.
void Options::on_autoloadrec_clicked(bool checked)
{
    if (checked)
        ui.autoplayfile->setChecked(false);
}

void Options::on_autoplayfile_clicked(bool checked)
{
    if (checked)
        ui.autoloadrec->setChecked(false);
}

// With on_checkMXremote_clicked this keeps at most one of the two boxes ticked, as there is a
// single address to store. Unticking leaves the other box alone, so neither may be ticked.
void Options::on_checkMXlocal_clicked()
{
    if (ui.checkMXlocal->isChecked())
        ui.checkMXremote->setChecked(false);
}

void Options::on_checkMXremote_clicked()
{
    if (ui.checkMXremote->isChecked())
        ui.checkMXlocal->setChecked(false);
}

// Shows the upload fields only while the box is ticked. showEvent calls it directly, as it sets
// the box with signals blocked.
void Options::on_AFT_toggled(bool checked)
{
    showAll({ ui.uploadURL, ui.uploadurl_label, ui.uploadUser, ui.uploaduser_label, ui.uploadPassword,
                ui.uploadpassword_label, ui.reporter, ui.reporter_label, ui.organisation, ui.organisation_label },
        checked);
}

void Options::on_AutoCallForward_toggled(bool checked)
{
    showAll({ ui.number_label, ui.number, ui.numberoff_label, ui.numberoff }, checked);
}

// ---- network page ---------------------------------------------------------------------------

bool Options::hasUpnpClient() const
{
    // Tests both pointers, so after a true answer m_lib and its upnp() can be used without another
    // check.
    return m_lib && m_lib->upnp();
}

void Options::updateUpnpInfo()
{
    // Takes a snapshot of what is known and leaves the wording to networkInfoText. Runs on each
    // updateUpnpUi of the controller, so the page fills up as answers arrive.
    NetworkInfoValues v;
    v.interfaceName = ui.nic_combo_ls->currentText();
    v.client = hasUpnpClient();
    if (v.client) {
        UPnPio* c = m_lib->upnp();
        // Asked first: it also sets the error text when no router answered.
        v.routerWanAddress = c->routerExternalAddress();
        v.routerCount = int(c->routerList().size());
        v.publicIpv4OnInterface = c->publicIPv4();
        v.publicIpv6OnInterface = c->publicIPv6();
        v.errorText = c->status();
        v.localAddress = c->localAddress();
        v.publicIpv4 = c->externalAddress(false);
        v.publicIpv6 = c->externalAddress(true);
        v.route = c->networkRoute();
    } else if (m_lib) {
        v.localIpv4Text = QString::fromLatin1(m_lib->network().ipv4Text);
        v.localIpv6Text = QString::fromLatin1(m_lib->network().ipv6Text);
    }
    ui.net_info->setHtml(networkInfoText(v));
    // A port test from outside makes sense only with a public address. Without a client the button
    // stays as it was, which is hidden after interfaceChanged.
    if (v.client)
        ui.pushTestPort->setVisible(m_lib->HasPublicAddress());
}

void Options::on_tabWidget_currentChanged(int index)
{
    // Without a client no answer will ever arrive, so the page is filled at once from what is
    // known.
    if (!hasUpnpClient()) {
        updateUpnpInfo();
        return;
    }
    // The answers come through the controller's updateUpnpUi.
    if ((index == networkTabIndex() || index == ui.tabWidget->indexOf(ui.tab_instance)) && !m_lib->HasPublicAddress())
        m_lib->DiscoverUPnP();
}

void Options::interfaceChanged()
{
    // Old results belong to the former interface, so they go before the new one is selected.
    ui.net_info->clear();
    ui.pushTestPort->hide();
    if (m_lib)
        m_lib->SelectNetworkInterface(ui.nic_combo_ls->currentData().toInt(), ui.UPNP->isChecked());
    // Passes the network page's index whichever page is open, so the discovery or the refresh runs
    // for the new interface.
    on_tabWidget_currentChanged(networkTabIndex());
}

// activated comes only from the user's choice; fillNetworkInterfaces can set the row without
// switching the controller's interface.
void Options::on_nic_combo_ls_activated(int)
{
    interfaceChanged();
}

void Options::on_UPNP_clicked(bool)
{
    interfaceChanged();
}

void Options::on_pushTestPort_clicked()
{
    if (!ui.pushTestPort->isVisible())
        return;
    bool ok = false;
    // A text that is no number counts as 0 and is refused along with the ports below 1000, so ok
    // need not be looked at.
    if (numberOf(ui.emberport->text(), &ok) < 1000 || !hasUpnpClient())
        return;
    UPnPio* c = m_lib->upnp();
    // Earlier connections of this signal are dropped first; otherwise each press would add one
    // more, and a single result would be delivered several times.
    disconnect(c, &UPnPio::portTestresult, nullptr, nullptr);
    connect(c, &UPnPio::portTestresult, m_lib, &CLiveLib::slot_testServerPortResult, Qt::QueuedConnection);
    m_lib->TestServerPort(numberOf(ui.emberport->text(), &ok), true);
}
