/*
 * Leads the user through setting up an RTP client or server station and turns the answers into a
 * StationProfile. The pages share their answers through named wizard fields, and the start page
 * and the server port page choose the road by their nextId. Audio texts, address lookup, UPnP and
 * port tests come from the StationLink, which may be null, so each use tests for it. A page that
 * finds bad input calls refuse and stays on view. At the end accept builds the profile from the
 * fields and sends it out, then asks for the connection.
 */
#include "phonebook/connectionwizard.h"

#include "engine/tables.h"
#include "phonebook/stationform.h"
#include "phonebook/stationlink.h"
#include "phonebook/stationwindowhooks.h"

#include <QCheckBox>
#include <QDesktopServices>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QUrl>
#include <QVBoxLayout>

#include <cstring>

namespace
{

// Both addresses come from the settings and may be missing. Without the first, the address button
// on the server's last page is hidden; without the second, helpPage returns an empty text, the
// how-to link is left out and the help that needs the site falls back to a message box.
const QString kWhatIsMyIpKey = QStringLiteral("Options/WhatIsMyIpPage");
const QString kHelpSiteKey = QStringLiteral("Options/HelpSite");
constexpr int kPortMin = 1001; // ports up to 1000 are refused
constexpr int kPortMax = 65535;
constexpr size_t kServerTextMax = 256; // [bytes] a station's server text, as the editor stores it

const QString kHintStyle
    = QStringLiteral("QLabel{color: palette(window-text); font-family:\"Arial\"; font-size: 12px;}");

QLabel* hint(const QString& text, QWidget* parent)
{
    auto* l = new QLabel(text, parent);
    l->setStyleSheet(kHintStyle);
    l->setWordWrap(true);
    return l;
}

// The label is a separate widget and not the field's buddy, so its text is given to the field as
// accessible name too; otherwise a screen reader would find an unnamed field.
QLineEdit* labelledEdit(QVBoxLayout* box, const QString& label, QWidget* parent)
{
    box->addWidget(new QLabel(label, parent));
    auto* e = new QLineEdit(parent);
    e->setAccessibleName(label);
    box->addWidget(e);
    return e;
}

// Radio buttons with the same parent exclude each other in Qt, so the buttons made for one page
// form a group without a QButtonGroup. A second, independent choice on the same page would need a
// group of its own. An empty icon path gives a plain text button.
QRadioButton* radio(const QString& text, const QString& icon, QWidget* parent)
{
    auto* r = new QRadioButton(text, parent);
    if (!icon.isEmpty()) {
        r->setIcon(QIcon(icon));
        r->setIconSize(QSize(150, 150));
    }
    return r;
}

QLabel* picture(const QString& path, QWidget* parent)
{
    auto* l = new QLabel(parent);
    l->setPixmap(QIcon(path).pixmap(150, 150));
    return l;
}

// Sets what the pages have in common. An empty watermark leaves out the side picture, as on the
// start page and both conclusion pages, which fill their width with their own content.
void commonPage(QWizardPage* page, const QString& title, const QString& subtitle, const QString& watermark)
{
    page->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    page->setTitle(title);
    page->setSubTitle(subtitle);
    if (!watermark.isEmpty())
        page->setPixmap(QWizard::WatermarkPixmap, QIcon(watermark).pixmap(160, 320));
}

// A port text as a number; text that is no number counts as 0.
int portOf(const QString& text)
{
    // toInt also gives 0 for an empty text and for a number too large for int, so portAllowed
    // refuses these without a separate error flag.
    return text.toInt();
}

bool portAllowed(int port)
{
    // Both ends are included: 1001 and 65535 pass, 1000 and 65536 do not, and neither does the 0
    // that portOf gives for bad text.
    return port >= kPortMin && port <= kPortMax;
}

QString clientTitle()
{
    // A function and not a constant, so that tr runs when a page is built, after a translator can
    // have been installed. The texts are looked up under QWizardPage, whichever page asks.
    return QWizardPage::tr("RTP streaming Client setup");
}

QString serverTitle()
{
    return QWizardPage::tr("RTP streaming Server setup");
}

// An address of the help pages, or empty when no help site is set.
QString helpPage(const QSettings* settings, const char* query)
{
    // The query is joined on without a separator, so the stored site must end where a query can
    // begin. Blanks around the stored value are cut, and a value of blanks alone counts as not
    // set.
    const QString site = settings ? settings->value(kHelpSiteKey).toString().trimmed() : QString();
    return site.isEmpty() ? QString() : site + QString::fromLatin1(query);
}

// Only web addresses go to the desktop's browser.
bool openWebPage(const QString& address)
{
    // QUrl lower-cases the scheme, so capitals in it do no harm. An empty address or one without a
    // scheme gives false, as does a desktop that cannot open it; showHelp uses that result to fall
    // back to its message box, while the link and button handlers ignore it.
    const QUrl url(address);
    if (!url.isValid() || (url.scheme() != QLatin1String("https") && url.scheme() != QLatin1String("http")))
        return false;
    return QDesktopServices::openUrl(url);
}

} // namespace

ConnectionWizard::ConnectionWizard(QSettings* settings, StationLink* link, QWidget* parent)
    : QWizard(parent)
    , m_settings(settings)
    , m_link(link)
{
    // Runs before the style sheet and the pages, which name their pictures by resource path.
    initStationResources();
    setObjectName(QStringLiteral("ConnectionWizard"));
    setWizardStyle(QWizard::ModernStyle);
    const QString buttons = QStringLiteral("QPushButton {border-image: none; border: none; color: white; font: bold "
                                           "13px; font-family:\"Neo Sans\"; padding: 0.5em 1em; }"
                                           "QPushButton:enabled { background-color: #30338f; }"
                                           "QPushButton:disabled { background-color: #a1a2a3; }"
                                           "QPushButton:checked { background-color: #aa0102; }"
                                           "QPushButton:pressed { background-color: #bb6d06; }");
    // The program's colours (dark or light), so that no text is black on the dark header.
    setStyleSheet(QStringLiteral("QDialog{background-color: palette(window);} QWidget { color: palette(window-text); }"
                                 "QLineEdit{ background-color: palette(base); color: palette(text); "
                                 "border-bottom-color: #30338f;}"
                                 "QLineEdit{ padding: 0.5em; }"
                                 "QCheckBox::indicator { border: none; background-color: transparent; }"
                                 "QRadioButton::indicator { border: none; background-color: transparent; }"
                                 "QRadioButton{color: palette(window-text); }"
                                 "QRadioButton::checked { background-color: palette(alternate-base); }"
                                 "QRadioButton::unchecked { background-color: transparent;}"
                                 "QRadioButton::indicator{width: 32px;height: 32px;}"
                                 "QCheckBox::indicator{width: 32px;height: 32px;}"
                                 "QRadioButton::indicator:checked, QCheckBox::indicator:checked "
                                 "{ image: url(:/Wizard/Check); }"
                                 "QRadioButton::indicator:unchecked, QCheckBox::indicator:unchecked "
                                 "{ image: url(:/Wizard/UnCheck); }")
        + buttons);
    setWindowTitle(tr("Connection Wizard"));
    setPixmap(QWizard::LogoPixmap, QIcon(QStringLiteral(":/linuxicon")).pixmap(48, 48));
    // The wizard takes over each page here, together with the fields the page registered in its
    // constructor; before this call a page has no wizard to ask. The ids are what the nextId
    // functions and showHelp go by. AudioIOPage and NamePage are each made twice, once per road,
    // with the flag choosing titles, pictures and, for the name, the field.
    setPage(IntroPageId, new IntroPage);
    setPage(RtpClientPageIpPortId, new RtpClientPageIpPort);
    setPage(RtpClientPageCodecId, new RtpClientPageCodec);
    setPage(RtpClientPageAudioIOId, new AudioIOPage(false));
    setPage(RtpClientPageNameId, new NamePage(false));
    setPage(RtpClientConclusionPageId, new RtpClientConclusionPage);
    setPage(RtpServerCheckUPNPId, new RtpServerCheckUPNP);
    setPage(RtpServerPagePortId, new RtpServerPagePort);
    setPage(RtpServerPageCodecId, new RtpServerPageCodec);
    setPage(RtpServerPageJitterId, new RtpServerPageJitter);
    setPage(RtpServerPageAudioIOId, new AudioIOPage(true));
    setPage(RtpServerPageNameId, new NamePage(true));
    setPage(RtpServerConclusionPageId, new RtpServerConclusionPage);
    setStartId(IntroPageId);
    setOption(QWizard::HaveHelpButton, true);
    setOption(QWizard::CancelButtonOnLeft, true);
    connect(this, &QWizard::helpRequested, this, &ConnectionWizard::showHelp);
}

// Keeps the text in m_lastRefusal as well as showing it. The pages call this just before returning
// false from validatePage, and it is that false which holds the wizard on the page.
void ConnectionWizard::refuse(const QString& text)
{
    m_lastRefusal = text;
    showStationMessage(this, tr("Wizard Help"), text);
}

StationProfile ConnectionWizard::station() const
{
    // Zeroed as raw memory, so members not set below are 0 and the texts start out empty. This
    // needs StationProfile to stay a plain struct: a member such as a QString would be broken by
    // the memset.
    StationProfile s;
    std::memset(&s, 0, sizeof s);
    if (field(QStringLiteral("rtp_as.client")).toBool()) {
        // For "studio" and port 5020 the server text becomes "studio:5020"; "studio:6000" stays as
        // typed and the port field does not enter it.
        QString destination = field(QStringLiteral("rtpclient.destination")).toString();
        const QString port = field(QStringLiteral("rtpclient.port")).toString();
        // A destination with a colon already names its port (or is an IPv6 address).
        if (!destination.contains(QLatin1Char(':')))
            destination += QLatin1Char(':') + port;
        copyFormText(s.name, field(QStringLiteral("rtpclient.name")).toString(), FormText::Name);
        // The address page has tested this same joined text against the same limit. Both places
        // must go on building it alike, or a text that passed there might not fit here.
        copyFormText(s.server, kServerTextMax, destination, FormText::Plain);
        s.protocol = CONN_RTP;
        // Speech and music exclude each other and music is checked at the start, so testing one is
        // enough: whatever is not speech gets the music values.
        if (field(QStringLiteral("rtpclient.speech")).toBool()) {
            s.encoder = CODEC_AAC_HE;
            s.mode = 1;
            s.bitrate = 48000;
        } else {
            s.encoder = CODEC_AAC_LC;
            s.mode = 2;
            s.bitrate = 192000;
        }
        s.sample_rate = 48000;
        s.jitter = jitter_word(100, 0);
    } else {
        const bool video = field(QStringLiteral("rtpserver.video")).toBool();
        // A server stores no host, only a colon and the port on which it listens: 5020 becomes
        // ":5020".
        copyFormText(s.server, kServerTextMax, QLatin1Char(':') + field(QStringLiteral("rtpserver.port")).toString(),
            FormText::Plain);
        copyFormText(s.name, field(QStringLiteral("rtpserver.name")).toString(), FormText::Name);
        s.protocol = video ? CONN_AVRTP : CONN_RTP;
        // With video the codec page is skipped and keeps its first answer.
        if (field(QStringLiteral("rtpserver.lite")).toBool()) {
            s.encoder = CODEC_G722;
            s.bitrate = 64000;
        } else {
            s.encoder = CODEC_AAC_LC;
            s.bitrate = 56000;
        }
        s.mode = 1;
        s.sample_rate = 48000;
        // Clients on mobile internet get 250 in place of 100, which is the larger jitter buffer
        // that the jitter page speaks of.
        s.jitter = jitter_word(field(QStringLiteral("rtpserver.mobile")).toBool() ? 250 : 100, 0);
    }
    return s;
}

void ConnectionWizard::accept()
{
    // The station is announced first because ConnectNewStation carries no argument: its receiver
    // has to know the new station already. QWizard::accept comes last and closes the wizard, so
    // the fields are read while the pages are still in use.
    if (field(QStringLiteral("rtp_as.client")).toBool() || field(QStringLiteral("rtp_as.server")).toBool()) {
        emit AddLocalStation(station(), 0, -1);
        emit ConnectNewStation();
    }
    QWizard::accept();
}

void ConnectionWizard::AudioIOSelected()
{
    // Runs the audio page's initializePage again so that it reads the device texts afresh. The
    // test for the page id matters: on a NamePage the same call would replace a name the user has
    // typed.
    if (!isVisible())
        return;
    if (currentId() == RtpClientPageAudioIOId || currentId() == RtpServerPageAudioIOId)
        currentPage()->initializePage();
}

void ConnectionWizard::showHelp()
{
    // Picks an address or a message for the page on view. The last test takes the ids left over by
    // those above it, so it must stay last, and it relies on the start page having the lowest id
    // and the server conclusion the highest. If there is no address, or the browser does not open
    // it, the function goes on to the message box.
    const int id = currentId();
    QString page;
    QString message;
    if (id == IntroPageId)
        page = helpPage(m_settings, "?page_id=3222");
    else if (id == RtpClientPageAudioIOId || id == RtpServerPageAudioIOId)
        page = helpPage(m_settings, "?page_id=3012");
    else if (id == RtpServerCheckUPNPId)
        page = QStringLiteral("https://en.wikipedia.org/wiki/Universal_Plug_and_Play");
    else if (id == RtpClientConclusionPageId || id == RtpServerConclusionPageId)
        message = tr("Conclusion page.<br>You can change any settings by selecting the back button.<br>On pressing "
                     "finish the new Station is created, added to the phone book and automatically connected for "
                     "testing.<br>");
    else if (id > IntroPageId && id < RtpServerConclusionPageId)
        page = helpPage(m_settings, "?page_id=3004");
    if (message.isEmpty() && !page.isEmpty() && openWebPage(page))
        return;
    if (message.isEmpty())
        message = tr("This help is likely not to be of any help.");
    // open returns at once, so the box must outlive this function: it lives on the heap and
    // deletes itself when closed. The prepare hook is optional and gets the box before it is
    // shown.
    auto* box = new QMessageBox(QMessageBox::Information, tr("Connection Wizard Help"), message, QMessageBox::Ok, this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    if (stationWindowHooks().prepare)
        stationWindowHooks().prepare(box);
    box->open();
}

IntroPage::IntroPage(QWidget* parent)
    : WizardPageBase(parent)
{
    commonPage(this, tr("Introduction"),
        tr("This wizard will help you to setup a connection with <i>BRENVA</i>.<br>It supports the most common usage, "
           "for more advanced setups press <u>H</u>elp"),
        QString());
    auto* box = new QVBoxLayout(this);
    box->addWidget(new QLabel(tr("What kind of Station do you want to setup ?<br>"), this));
    auto* server = radio(tr("RTP receiving server:\n\nHandles incoming connections from all QIRA products"),
        QStringLiteral(":/Wizard/ServerSetup"), this);
    auto* client = radio(tr("RTP streaming client:\n\nConnects to another BRENVA or Audio over IP codec"),
        QStringLiteral(":/Wizard/ClientSetup"), this);
    // Makes the server road the one taken when the user presses Next at once. As the two buttons
    // exclude each other, one of the two fields below is set from here on, which accept relies on
    // to send a station.
    server->setChecked(true);
    box->addWidget(server);
    box->addWidget(client);
    box->addWidget(hint(tr("RTP is a point to point audio stream connection where a Client always connects to a "
                           "Server, this way only the Server's internet Address<br> needs to be fixed and known. "
                           "Servers are mostly setup in a Studio Environment whereas Clients are mostly apps on "
                           "mobiles."),
        this));
    registerField(QStringLiteral("rtp_as.server"), server);
    registerField(QStringLiteral("rtp_as.client"), client);
}

int IntroPage::nextId() const
{
    // QWizard may ask for the next page many times while a page is on view, for instance to update
    // its buttons, so this must only read and change nothing.
    if (field(QStringLiteral("rtp_as.client")).toBool())
        return ConnectionWizard::RtpClientPageIpPortId;
    // Without a UPnP client the server road first offers to switch it on.
    StationLink* link = cw() ? cw()->link() : nullptr;
    // A missing link counts like one without UPnP and leads to the UPnP page. With UPnP at hand
    // that page is left out and the port page comes next.
    return link && link->hasUpnp() ? ConnectionWizard::RtpServerPagePortId : ConnectionWizard::RtpServerCheckUPNPId;
}

RtpClientPageIpPort::RtpClientPageIpPort(QWidget* parent)
    : WizardPageBase(parent)
{
    commonPage(this, clientTitle(),
        tr("Connects to another BRENVA or Audio over IP codec devices.<br>You will need the internet address and port "
           "number of that station."),
        QStringLiteral(":/Wizard/ClientSetup"));
    auto* box = new QVBoxLayout(this);
    QLineEdit* destination = labelledEdit(box, tr("Destination Address:"), this);
    box->addWidget(hint(tr("Global Internet IP address or URL of the Station you want to connect to<br>like "
                           "201.34.56.22 or ")
            + QStringLiteral("studio.example.org"),
        this));
    QLineEdit* port = labelledEdit(box, tr("Destination Port:"), this);
    port->setText(QStringLiteral("5020"));
    box->addWidget(hint(tr("Internet data Port number of that Station to stream the audio to<br>like 5020"), this));
    // The asterisk makes the field mandatory: Next stays disabled while the text equals its
    // starting value, here the empty text. The port has a usable starting value and is registered
    // without one, so leaving it at 5020 is fine.
    registerField(QStringLiteral("rtpclient.destination*"), destination);
    registerField(QStringLiteral("rtpclient.port"), port);
}

bool RtpClientPageIpPort::validatePage()
{
    const QString destination = field(QStringLiteral("rtpclient.destination")).toString();
    const QString port = field(QStringLiteral("rtpclient.port")).toString();
    // The empty text is sorted out first, so resolves is not asked about it. Without a link no
    // address can be looked up and each one is refused.
    if (destination.isEmpty() || !(cw()->link() && cw()->link()->resolves(destination))) {
        cw()->refuse(tr("The Destination Address is not correct"));
        return false;
    }
    // Tested even when the destination names its own port, since the port field still appears in
    // the suggested name and on the conclusion page.
    if (!portAllowed(portOf(port))) {
        cw()->refuse(tr("The Destination Port is not correct"));
        return false;
    }
    // Builds the text as station() does, so that the length is judged with the port included:
    // "studio" with 5020 counts as the 11 characters of "studio:5020".
    const QString server = destination.contains(QLatin1Char(':')) ? destination : destination + QLatin1Char(':') + port;
    if (!formTextFits(kServerTextMax, server, FormText::Plain)) {
        cw()->refuse(tr("The Destination Address is too long"));
        return false;
    }
    return true;
}

RtpClientPageCodec::RtpClientPageCodec(QWidget* parent)
    : WizardPageBase(parent)
{
    commonPage(this, clientTitle(), tr("Audio quality selection"), QStringLiteral(":/Wizard/ClientSetup"));
    auto* box = new QVBoxLayout(this);
    box->addWidget(new QLabel(tr("What kind of Audio do you want to send ?<br>"), this));
    auto* music = radio(tr("Music\n\nSending high quality stereo audio"), QStringLiteral(":/Wizard/Music"), this);
    auto* speech = radio(tr("Speech\n\nSending lower quality mono audio"), QStringLiteral(":/Wizard/Speech"), this);
    // Speech thus starts unchecked, and station() and the conclusion page, which ask only for
    // speech, take the music values unless the user changes the choice.
    music->setChecked(true);
    box->addWidget(music);
    box->addWidget(speech);
    box->addWidget(hint(QString(), this));
    registerField(QStringLiteral("rtpclient.music"), music);
    registerField(QStringLiteral("rtpclient.speech"), speech);
}

AudioIOPage::AudioIOPage(bool server, QWidget* parent)
    : WizardPageBase(parent)
    , m_server(server)
{
    commonPage(this, server ? serverTitle() : clientTitle(), tr("Select the Audio Input and Audio Output to use.."),
        server ? QStringLiteral(":/Wizard/ServerSetup") : QStringLiteral(":/Wizard/ClientSetup"));
    auto* box = new QVBoxLayout(this);
    // These two fields only show what the link reports and are not registered with the wizard: the
    // audio devices are no part of the StationProfile. Being read-only, they change only through
    // initializePage.
    m_input = labelledEdit(box, tr("Audio input is set to:"), this);
    m_input->setReadOnly(true);
    m_output = labelledEdit(box, tr("Audio output is set to:"), this);
    m_output->setReadOnly(true);
    // The button's caption goes into the hint through its own translation, so hint and button read
    // the same in each language, as long as both texts here stay equal.
    box->addWidget(
        hint(tr("You can Set or Test the audio in the <i>%1</i> Dialog").arg(tr("Select audio I/O...")), this));
    m_select = new QPushButton(tr("Select audio I/O..."), this);
    m_select->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    box->addWidget(m_select);
}

void AudioIOPage::initializePage()
{
    // Reads the texts on each entry, and again through AudioIOSelected while the page is open. The
    // button is connected here and not in the constructor because the page has no wizard until
    // setPage has taken it.
    StationLink* link = cw()->link();
    m_input->setText(link ? link->audioInputText() : QString());
    m_output->setText(link ? link->audioOutputText() : QString());
    // Connected exactly once however often the page opens.
    disconnect(m_select, &QPushButton::clicked, cw(), &ConnectionWizard::SelectAudio);
    connect(m_select, &QPushButton::clicked, cw(), &ConnectionWizard::SelectAudio);
}

NamePage::NamePage(bool server, QWidget* parent)
    : WizardPageBase(parent)
    , m_server(server)
{
    commonPage(this, server ? serverTitle() : clientTitle(), tr("What is the name of the station ?"),
        server ? QStringLiteral(":/Wizard/ServerSetup") : QStringLiteral(":/Wizard/ClientSetup"));
    auto* box = new QVBoxLayout(this);
    m_name = labelledEdit(box, tr("Station name:"), this);
    m_name->setText(QStringLiteral("Station 5020"));
    box->addWidget(hint(server ? tr("Simple name you call this setup so you can find it in the phone book")
                               : tr("Simple name you call that station so you can find it in the phone book"),
        this));
    // Field names must be unique within a wizard. Both copies of this page live in the same one,
    // so each registers its text under the name of its own road.
    registerField(server ? QStringLiteral("rtpserver.name*") : QStringLiteral("rtpclient.name*"), m_name);
}

void NamePage::initializePage()
{
    // Suggests a name from the earlier answers, such as "studio at 5020". It is set anew each time
    // the page is entered by Next, so it follows a changed address or port but also replaces a
    // name typed before.
    if (!m_server) {
        m_name->setText(field(QStringLiteral("rtpclient.destination")).toString() + QStringLiteral(" at ")
            + field(QStringLiteral("rtpclient.port")).toString());
        return;
    }
    // Put together from the answers: port 5020 with video and mobile clients gives "Video Server
    // at 5020, 3G", and without either "Server at 5020". The first marker holds its own trailing
    // blank, so no double or leading blank is left when video is off.
    QString name = QStringLiteral("%1Server at %2")
                       .arg(field(QStringLiteral("rtpserver.video")).toBool() ? QStringLiteral("Video ") : QString(),
                           field(QStringLiteral("rtpserver.port")).toString());
    if (field(QStringLiteral("rtpserver.lite")).toBool())
        name += QStringLiteral(", Lite");
    if (field(QStringLiteral("rtpserver.mobile")).toBool())
        name += QStringLiteral(", 3G");
    m_name->setText(name);
}

bool NamePage::isComplete() const
{
    // The mandatory field only asks that the text differ from its starting value, which here is
    // "Station 5020". An emptied field would pass that test, so emptiness is tested as well.
    return QWizardPage::isComplete() && !m_name->text().isEmpty();
}

bool NamePage::validatePage()
{
    const QString name = m_name->text();
    // A text that is not empty may still have nothing left after cleaning, which isComplete does
    // not notice. The cleaned form is what counts, since station() copies the name under the same
    // FormText::Name rule.
    if (cleanFormText(name, FormText::Name).isEmpty()) {
        cw()->refuse(tr("The station name is not correct"));
        return false;
    }
    // The limit is taken from the struct member itself, so it follows if the size of
    // StationProfile::name changes. A name that passes here is one that station() can copy whole.
    if (!formTextFits(sizeof(StationProfile::name), name, FormText::Name)) {
        cw()->refuse(tr("The station name is too long"));
        return false;
    }
    return true;
}

RtpClientConclusionPage::RtpClientConclusionPage(QWidget* parent)
    : WizardPageBase(parent)
{
    commonPage(this, clientTitle(), tr("All set to connect to another BRENVA or Audio over IP codec"), QString());
    auto* grid = new QGridLayout(this);
    grid->addWidget(picture(QStringLiteral(":/Wizard/Client"), this), 0, 0);
    grid->addWidget(picture(QStringLiteral(":/Wizard/Internet"), this), 0, 1);
    grid->addWidget(picture(QStringLiteral(":/Wizard/Server"), this), 0, 2);
    auto* a = new QLabel(tr("This RTP client is all set to"), this);
    auto* b = new QLabel(tr("connect to:"), this);
    m_station = new QLabel(this);
    m_audio = new QLabel(this);
    m_codec = new QLabel(this);
    for (QLabel* l : { a, b, m_station, m_audio, m_codec })
        l->setWordWrap(true);
    grid->addWidget(a, 1, 0);
    grid->addWidget(b, 1, 1);
    grid->addWidget(m_station, 1, 2);
    grid->addWidget(m_audio, 2, 0, 1, 3);
    grid->addWidget(m_codec, 3, 0, 1, 3);
}

void RtpClientConclusionPage::initializePage()
{
    // Filled on each entry and not in the constructor, so answers changed after going back show up
    // here. Without a link the device names stay empty.
    StationLink* link = cw()->link();
    const QString in = link ? link->audioInputText() : QString();
    const QString out = link ? link->audioOutputText() : QString();
    // Texts the user typed or devices named are shown as text, never as markup.
    m_audio->setText(tr("- Audio from <b>%1</b> will be streamed out and the return audio will be heard on <b>%2</b>")
                         .arg(in.toHtmlEscaped(), out.toHtmlEscaped()));
    // One arg call with all three texts replaces the markers in a single pass. With chained calls,
    // a "%2" typed into the station name would be taken for a marker and filled with the address.
    m_station->setText(tr("Station <b>%1</b><br>with Address <b>%2</b><br>using port <b>%3</b>")
                           .arg(field(QStringLiteral("rtpclient.name")).toString().toHtmlEscaped(),
                               field(QStringLiteral("rtpclient.destination")).toString().toHtmlEscaped(),
                               field(QStringLiteral("rtpclient.port")).toString().toHtmlEscaped()));
    // Goes by the same field as station(), so the codec named here is the one stored: AAC-HE for
    // speech, AAC-LC for music. A change to one of the two places needs the other.
    m_codec->setText(tr("- The Codec is set to the most commonly used <b>%1</b>, you can always choose a different "
                        "codec at the Station's setting, just click on the Stations name and press Edit in the "
                        "Stationlist dialog")
                         .arg(field(QStringLiteral("rtpclient.speech")).toBool() ? tr("for speech AAC-HE")
                                                                                 : tr("for music AAC-LC")));
}

RtpServerCheckUPNP::RtpServerCheckUPNP(QWidget* parent)
    : WizardPageBase(parent)
{
    commonPage(this, serverTitle(), tr("Universal Plug and Play (UPnP) Check"), QStringLiteral(":/Wizard/ServerSetup"));
    auto* box = new QVBoxLayout(this);
    auto* text = new QLabel(tr("The wizard can help you better if it can communicate with your router.<br>This is "
                               "done with UPNP, but permission has to be set manually :"),
        this);
    text->setWordWrap(true);
    box->addWidget(text);
    m_enable = new QPushButton(tr("Enable UPNP usage in Options"), this);
    box->addWidget(m_enable);
    box->addWidget(hint(tr("If you choose not to use UPNP <br>you need at some point add a port-forwarding rule in "
                           "your router yourself"),
        this));
}

void RtpServerCheckUPNP::initializePage()
{
    // As on the audio page, an earlier connection is dropped first. Otherwise going back and
    // entering again would add one more, and a single click would ask for the network options
    // several times.
    disconnect(m_enable, &QPushButton::clicked, cw(), &ConnectionWizard::SelectNetwork);
    connect(m_enable, &QPushButton::clicked, cw(), &ConnectionWizard::SelectNetwork);
}

RtpServerPagePort::RtpServerPagePort(QWidget* parent)
    : WizardPageBase(parent)
{
    commonPage(this, serverTitle(), tr("Handles incoming connections from all mobile QIRA products"),
        QStringLiteral(":/Wizard/ServerSetup"));
    auto* box = new QVBoxLayout(this);
    QLineEdit* port = labelledEdit(box, tr("Receiving Port:"), this);
    port->setText(QStringLiteral("5020"));
    box->addWidget(hint(tr("Internet data Port number to receive the audio stream, like 5020<br><i>BRENVA</i> will "
                           "monitor this port for incoming connections"),
        this));
    box->addWidget(new QLabel(tr("Receiving Video:"), this));
    auto* video = new QCheckBox(this);
    video->setAccessibleName(tr("Receiving Video:"));
    box->addWidget(video);
    box->addWidget(
        hint(tr("Enable for also receiving the video stream on a fixed second port ( audio port +2 )"), this));
    registerField(QStringLiteral("rtpserver.port"), port);
    registerField(QStringLiteral("rtpserver.video"), video);
}

int RtpServerPagePort::nextId() const
{
    // Jumps over the codec page when video is wanted. NamePage, station() and the conclusion page
    // still read rtpserver.lite on that road, so the codec page must start with a choice that also
    // suits video.
    return field(QStringLiteral("rtpserver.video")).toBool() ? ConnectionWizard::RtpServerPageJitterId
                                                             : ConnectionWizard::RtpServerPageCodecId;
}

void RtpServerPagePort::initializePage()
{
    // Asked on each entry, ahead of validatePage, which needs UPnP to be there before it has the
    // ports tested.
    if (StationLink* link = cw()->link())
        link->discoverUpnp();
}

bool RtpServerPagePort::validatePage()
{
    const int port = portOf(field(QStringLiteral("rtpserver.port")).toString());
    // Only this range test can hold the user on the page. The port tests below return nothing that
    // is looked at here, so Next works whatever they find.
    if (!portAllowed(port)) {
        cw()->refuse(tr("The Receiving Port is not correct"));
        return false;
    }
    // Not waited for: a failed test quietly asks the router for a mapping.
    StationLink* link = cw()->link();
    // With video on, 5020 leads to tests of 5020 and 5022. The distance of 2 is the one the page's
    // hint promises, and the last server page uses it again for its button and its test, so all of
    // these must change together.
    if (link && link->hasUpnp()) {
        link->testAndForwardPort(port);
        if (field(QStringLiteral("rtpserver.video")).toBool())
            link->testAndForwardPort(port + 2);
    }
    return true;
}

RtpServerPageCodec::RtpServerPageCodec(QWidget* parent)
    : WizardPageBase(parent)
{
    commonPage(
        this, serverTitle(), tr("Determine the return stream audio codec"), QStringLiteral(":/Wizard/ServerSetup"));
    auto* box = new QVBoxLayout(this);
    box->addWidget(new QLabel(tr("Which Clients will be connecting to this Server ?<br>"), this));
    auto* live
        = radio(tr("All QIRA products\n\ncapable of high quality codecs"), QStringLiteral(":/Wizard/Live"), this);
    auto* lite = radio(tr("TOLMO Lite\n\nor QIRA Subscribe BASE"), QStringLiteral(":/Wizard/Lite"), this);
    // The starting choice decides the codec for whoever passes the page by: station() then takes
    // AAC-LC at 56000, while lite gives G722 at 64000.
    live->setChecked(true);
    box->addWidget(live);
    box->addWidget(lite);
    box->addWidget(hint(tr("The Lite versions can only receive a low quality codec"), this));
    registerField(QStringLiteral("rtpserver.live"), live);
    registerField(QStringLiteral("rtpserver.lite"), lite);
}

RtpServerPageJitter::RtpServerPageJitter(QWidget* parent)
    : WizardPageBase(parent)
{
    commonPage(this, serverTitle(), tr("Minimizing drop outs"), QStringLiteral(":/Wizard/ServerSetup"));
    auto* box = new QVBoxLayout(this);
    box->addWidget(new QLabel(tr("How do most Clients Connect to this Server ?<br>"), this));
    auto* wired = radio(tr("Through Wired line or High Speed mobile 5G Internet"), QString(), this);
    auto* mobile = radio(tr("Through Mobile Internet (3G/4G/LTE)"), QString(), this);
    wired->setChecked(true);
    box->addWidget(wired);
    box->addWidget(mobile);
    box->addWidget(hint(tr("On Mobile internet the audio data is not send in an evenly distributed speed.<br>BRENVA "
                           "can compensate this by increasing the Jitterbuffer."),
        this));
    // The mobile answer is used in two places: station() raises the jitter value for it, and
    // NamePage adds ", 3G" to the suggested name.
    registerField(QStringLiteral("rtpserver.wired"), wired);
    registerField(QStringLiteral("rtpserver.mobile"), mobile);
}

RtpServerConclusionPage::RtpServerConclusionPage(QWidget* parent)
    : WizardPageBase(parent)
{
    commonPage(this, serverTitle(), tr("All set to receive Connections"), QString());
    auto* grid = new QGridLayout(this);
    // Kept in a member, unlike the two pictures beside it, because initializePage changes it with
    // the chosen codec.
    m_first = picture(QStringLiteral(":/Wizard/Clients"), this);
    grid->addWidget(m_first, 0, 0);
    grid->addWidget(picture(QStringLiteral(":/Wizard/Internet"), this), 0, 1);
    grid->addWidget(picture(QStringLiteral(":/Wizard/Server"), this), 0, 2);
    grid->addWidget(new QLabel(tr("Any RTP Client can now"), this), 1, 0);
    grid->addWidget(new QLabel(tr("connect to:"), this), 1, 1);
    m_station = new QLabel(this);
    grid->addWidget(m_station, 1, 2);
    m_address = new QLineEdit(this);
    m_address->setReadOnly(true);
    m_address->setToolTip(tr("Rightclick to copy"));
    grid->addWidget(m_address, 2, 2);
    m_test = new QPushButton(tr("Test Reachable"), this);
    m_test->setToolTip(tr("Testing if BRENVA is reachable from outside on this data port"));
    connect(m_test, &QPushButton::clicked, this, &RtpServerConclusionPage::doReachableTest);
    grid->addWidget(m_test, 3, 2);
    m_audio = new QLabel(this);
    m_codec = new QLabel(this);
    m_advice = new QLabel(this);
    m_advice->setTextFormat(Qt::RichText);
    m_advice->setTextInteractionFlags(Qt::TextBrowserInteraction);
    // With Qt's own link opening off, a click arrives as linkActivated and goes through
    // openWebPage, which lets only http and https through. Turned on, links would be opened by Qt
    // without that test.
    m_advice->setOpenExternalLinks(false);
    connect(m_advice, &QLabel::linkActivated, this, [](const QString& link) { openWebPage(link); });
    m_whatIsMyAddress = new QPushButton(tr("What is my address?"), this);
    // The address is read from the settings at the click and not kept from when the page was
    // filled. If it is empty by then, openWebPage does nothing.
    connect(m_whatIsMyAddress, &QPushButton::clicked, this, [this] {
        const QSettings* s = cw()->settings();
        openWebPage(s ? s->value(kWhatIsMyIpKey).toString().trimmed() : QString());
    });
    for (QLabel* l : { m_station, m_audio, m_codec, m_advice })
        l->setWordWrap(true);
    grid->addWidget(m_audio, 4, 0, 1, 3);
    grid->addWidget(m_codec, 5, 0, 1, 3);
    grid->addWidget(m_advice, 6, 0, 1, 3);
    grid->addWidget(m_whatIsMyAddress, 7, 0);
}

void RtpServerConclusionPage::initializePage()
{
    // Fills all texts as for a station without UPnP first; the block at the end then overwrites
    // the ones that differ when UPnP is there. That block has to stay last.
    const QString port = field(QStringLiteral("rtpserver.port")).toString();
    StationLink* link = cw()->link();
    const bool upnp = link && link->hasUpnp();
    // Without UPnP the public address is not known here, so a sample text shows the user the form
    // and keeps the real port behind it.
    const QString address = upnp ? link->publicAddress() : QStringLiteral("your.global.internet.address");
    m_station->setText(tr("this Station <b>%1</b><br>on Address:")
                           .arg(field(QStringLiteral("rtpserver.name")).toString().toHtmlEscaped()));
    // arg fills the lowest-numbered marker first, whatever its number: %2 takes the address and %3
    // the port.
    m_address->setText(QStringLiteral("%2:%3").arg(address, port));
    const QString in = link ? link->audioInputText() : QString();
    const QString out = link ? link->audioOutputText() : QString();
    // The markers go by number and not by position: the output device, given second, fills the %2
    // that comes first in the sentence.
    m_audio->setText(tr("- Received Audio can be heard on <b>%2</b> and the audio from <b>%1</b> will be streamed out")
                         .arg(in.toHtmlEscaped(), out.toHtmlEscaped()));
    const bool lite = field(QStringLiteral("rtpserver.lite")).toBool();
    m_codec->setText(tr("- The return stream audio Codec is set to %1, you can always choose a different codec at the "
                        "Station's setting, just click on the Stations name and press Edit in the Stationlist dialog")
                         .arg(lite ? tr("<b>G722</b> for TOLMO Lite") : tr("the most commonly used <b>AAC-LC</b>")));
    m_first->setPixmap(
        QIcon(lite ? QStringLiteral(":/Wizard/Clients") : QStringLiteral(":/Wizard/Live")).pixmap(150, 150));

    const QSettings* s = cw()->settings();
    const QString whatIsMyIp = s ? s->value(kWhatIsMyIpKey).toString().trimmed() : QString();
    // Becomes the target of a link in rich text further down, where it is escaped so that a quote
    // or ampersand in the configured site cannot break the markup. Without a help site the
    // sentence ends with no link.
    const QString howTo = helpPage(s, "?page_id=3004");
    QString advice = tr("- You have to inquire your global ip address to distribute to your clients");
    if (!howTo.isEmpty())
        advice += tr("<br>and portforward the port in your router: ")
            + QStringLiteral("<a href=\"%2\"><span style=\" text-decoration: underline; color:#7faaff;\">%1</span></a>")
                  .arg(tr("How To"), howTo.toHtmlEscaped());
    else
        advice += tr("<br>and portforward the port in your router.");
    m_advice->setText(advice);
    m_whatIsMyAddress->setVisible(!whatIsMyIp.isEmpty());
    m_test->setVisible(upnp);
    // With UPnP the address field already holds the public address, so the advice to look it up is
    // replaced and the button for it hidden, even if it was made visible just above. For port 5020
    // with video the test button reads "Test Reachable on 5020(a) and 5022(v)".
    if (upnp) {
        QString text = tr("Test Reachable");
        if (field(QStringLiteral("rtpserver.video")).toBool())
            text += tr(" on %1(a) and %2(v)").arg(portOf(port)).arg(portOf(port) + 2);
        m_test->setText(text);
        m_advice->setText(tr("- You can copy your Station Address above to distribute to your clients"));
        m_whatIsMyAddress->hide();
    }
}

void RtpServerConclusionPage::doReachableTest()
{
    StationLink* link = cw()->link();
    // Asked again at the click, since UPnP may have gone since the page was filled and the button
    // made visible.
    if (!link || !link->hasUpnp())
        return;
    const int port = portOf(field(QStringLiteral("rtpserver.port")).toString());
    // The port is read from the field again and the tests are only started here; no result comes
    // back to this page. With video the second test goes to the port 2 higher, as the button says.
    link->testServerPort(port);
    if (field(QStringLiteral("rtpserver.video")).toBool())
        link->testServerPort(port + 2);
}
