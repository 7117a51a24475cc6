/*
 * Edits one station in a dialog, with m_sp as the working copy between the caller and the widgets.
 * PrepareAdd or PrepareEdit fills m_sp before the dialog is shown, and showEvent puts it into the
 * form. The format lists depend on one another, so a change refills those after it: codec,
 * channels, sample rate, bit rate, frames. Refilling a list fires its change signal, and the slots
 * either ignore it while the list is disabled or let the filling method restore the value. OK runs
 * ReadForm, which checks the texts and hands m_sp out through AddLocalStation.
 */
#include "phonebook/addstation.h"

#include "engine/tables.h"
#include "phonebook/phonebook.h"
#include "phonebook/stationform.h"
#include "phonebook/stationlink.h"
#include "phonebook/stationwindowhooks.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QSizeGrip>
#include <QVBoxLayout>

#include <algorithm>
#include <cstring>

namespace
{

const QString kGeometryKey = QStringLiteral("Geometry/EditStation");
// This text in a station's user field stands for the default user. FillForm recognises it in any
// letter case, and ReadForm writes it with an empty password.
const QString kDefaultUser = QStringLiteral("Default user");
// Upper limit for each half of the jitter word; ReadForm packs a typed number only from 0 up to
// this.
constexpr int kMaxJitter = 9999; // [ms]

// The rows a connection type shows (the table of the form's visibility).
enum class Kind { Icecast, Shoutcast, Rtp, SendOnlyOrSrt, McReceive, Sip, Other };
// Groups the connection types that share a row layout. A type that falls to Other keeps the rows
// as they were, because UpdateVisibility skips its row changes for it.
Kind kindOf(int type)
{
    switch (type) {
    case CONN_ICECAST:
        return Kind::Icecast;
    case CONN_SHOUTCAST:
        return Kind::Shoutcast;
    case CONN_RTP:
    case CONN_SC_RTP:
    case CONN_AVRTP:
    case CONN_SC_AVRTP:
    case CONN_WEBTCP:
    case CONN_WEBCLIENT:
        return Kind::Rtp;
    case CONN_MC_SRC:
    case CONN_SRT_TX:
    case CONN_SRT_RX:
        return Kind::SendOnlyOrSrt;
    case CONN_MC_RCV:
        return Kind::McReceive;
    case CONN_SIP:
    case CONN_AVSIP:
    case CONN_SC_SIP:
        return Kind::Sip;
    default:
        return Kind::Other;
    }
}

void showRow(bool on, std::initializer_list<QWidget*> widgets)
{
    for (QWidget* w : widgets)
        w->setHidden(!on);
}

QString longName(int codec)
{
    // A codec without a preset for this unit gives an empty name.
    const CodecPreset* p = livelib_codec_preset(codec, kUnitType);
    return p ? QString::fromLatin1(p->long_name) : QString();
}

// The first codec of that long name, or -1.
int codecOfLongName(const QString& name)
{
    for (int c = 0; c < kCodecCount; ++c)
        if (longName(c) == name)
            return c;
    return -1;
}

// A negative result is turned into 0, so callers can test for "no rate offered" and loop over the
// count without a case of its own.
int bitrates(uint32_t (&list)[kBitrateListMin], int codec, int channels, int rate)
{
    const int n = livelib_codec_bitrates(list, kBitrateListMin, codec, channels, rate);
    return std::max(n, 0);
}

} // namespace

addstation::addstation(QSettings* settings, StationLink* link, QWidget* parent)
    : QDialog(parent)
    , m_settings(settings)
    , m_link(link)
{
    initStationResources();
    buildForm();
    AnswerFormat->addItem(tr("Force format"));
    AnswerFormat->addItem(tr("Follow caller"));
    AnswerFormat->setCurrentIndex(0);

    // Zeroing the whole profile first gives empty texts and cleared flags for whatever the lines
    // below do not set.
    std::memset(&m_sp, 0, sizeof m_sp);
    std::strcpy(m_sp.name, "Untitled");
    m_sp.protocol = CONN_RTP;
    m_sp.encoder = CODEC_MP2;
    m_sp.mode = 1;
    m_sp.bitrate = kDefaultBitrate;
    m_sp.sample_rate = kDefaultSampleRate;
    m_sp.jitter = jitter_word(kDefaultJitterMs, 0);

    // The order matters: channels are filtered by the chosen codec, sample rates by codec and
    // channels, and bit rates by all three.
    FillCodecs();
    FillChannels();
    FillSamplerates();
    FillBitrates();
    m_video->hide();
    checkVideoOn->hide();
    if (!(m_link && m_link->redialEnabled()))
        Redial->hide();
    m_geometry = m_settings ? m_settings->value(kGeometryKey, geometry()).toRect() : geometry();
    // Connects the on_<object>_<signal> slots by object name. It stands last, so the fills above
    // run without calling any of them.
    QMetaObject::connectSlotsByName(this);
}

// The object names given here are what the slots are connected by. Renaming one without its slot
// breaks the connection with no compile error, just a warning at run time at most.
void addstation::buildForm()
{
    setObjectName(QStringLiteral("addstation"));
    setWindowTitle(tr("Edit station"));
    resize(479, 584);
    setSizeGripEnabled(true);
    auto* outer = new QVBoxLayout(this);
    auto* grid = new QGridLayout;
    outer->addLayout(grid);

    auto label = [this](const char* name, const QString& t) {
        auto* l = new QLabel(t, this);
        l->setObjectName(QString::fromLatin1(name));
        return l;
    };
    auto line = [this](const char* name) {
        auto* e = new QLineEdit(this);
        e->setObjectName(QString::fromLatin1(name));
        return e;
    };
    auto combo = [this](const char* name) {
        auto* c = new QComboBox(this);
        c->setObjectName(QString::fromLatin1(name));
        return c;
    };
    auto check = [this](const char* name, const QString& t) {
        auto* c = new QCheckBox(t, this);
        c->setObjectName(QString::fromLatin1(name));
        return c;
    };
    // Null arguments are skipped, so one helper serves rows of one to four widgets. The layout has
    // no parent until addLayout takes it over.
    auto rowOf = [](QWidget* a, QWidget* b = nullptr, QWidget* c = nullptr, QWidget* d = nullptr) {
        auto* h = new QHBoxLayout;
        for (QWidget* w : { a, b, c, d })
            if (w)
                h->addWidget(w);
        return h;
    };

    label_10 = label("label_10", tr("name"));
    Name = line("Name");
    label_protocol = label("label_protocol", tr("protocol"));
    Protocol = combo("Protocol");
    checkUseDialPad = check("checkUseDialPad", tr("Use Dial Pad"));
    Redial = check("Redial", tr("Redial On"));
    labelServer = label("labelServer", tr("destination"));
    Server = line("Server");
    label_stun = label("label_stun", tr("stun"));
    Stun = line("Stun");
    label_title = label("label_title", tr("title"));
    Title = line("Title");
    label_user = label("label_user", tr("user"));
    User = line("User");
    UseDefaultUser = check("UseDefaultUser", tr("Default"));
    label_password = label("label_password", tr("password"));
    Password = line("Password");
    Password->setEchoMode(QLineEdit::PasswordEchoOnEdit);
    label_mount = label("label_mount", tr("mount"));
    Mount = line("Mount");
    label_answerformat = label("label_answerformat", tr("answer format"));
    AnswerFormat = combo("AnswerFormat");
    label_description = label("label_description", tr("description"));
    Description = line("Description");
    label_format = label("label_format", tr("format"));
    Format = combo("Format");
    Format->setMaxVisibleItems(20);
    channels = combo("channels");
    ClearMode = check("ClearMode", tr("Clear Mode"));
    label_samplerate = label("label_samplerate", tr("sample rate"));
    Samplerate = combo("Samplerate");
    label_bitrate = label("label_bitrate", tr("bitrate"));
    Bitrate = combo("Bitrate");
    Bitrate->setMaxVisibleItems(20);
    label_frames = label("label_frames", tr("frames"));
    frames = combo("frames");
    label_jitterbuffer = label("label_jitterbuffer", tr("jitter\nbuffer(ms)"));
    Jitterbuffer = line("Jitterbuffer");
    Jitterbuffer->setInputMethodHints(Qt::ImhDigitsOnly);
    label_dynjitterbuffer = label("label_dynjitterbuffer", tr("dynamic jitter\nbuffer(ms)"));
    dynjitterbuffer = line("dynjitterbuffer");
    dynjitterbuffer->setInputMethodHints(Qt::ImhDigitsOnly);
    pushtotalk = check("pushtotalk", tr("Talk Back mode ( Push to Talk )"));
    autorecord = check("autorecord", tr("Auto Record on"));
    checkVideoOn = check("checkVideoOn", tr("VIDEO"));
    m_video = new QWidget(this); // resolution, frame-rate, bit-rate and full-frame lists: never shown

    // The label is placed first and the field after it with r++, so the second call of a pair
    // moves on to the next row; swapping the two would tear the pair apart.
    int r = 0;
    grid->addWidget(label_10, r, 0);
    grid->addWidget(Name, r++, 1);
    grid->addWidget(label_protocol, r, 0);
    grid->addLayout(rowOf(Protocol, checkUseDialPad, Redial), r++, 1);
    grid->addWidget(labelServer, r, 0);
    grid->addWidget(Server, r++, 1);
    grid->addWidget(label_stun, r, 0);
    grid->addWidget(Stun, r++, 1);
    grid->addWidget(label_title, r, 0);
    grid->addWidget(Title, r++, 1);
    grid->addWidget(label_user, r, 0);
    grid->addLayout(rowOf(User, UseDefaultUser), r++, 1);
    grid->addWidget(label_password, r, 0);
    grid->addWidget(Password, r++, 1);
    grid->addWidget(label_mount, r, 0);
    grid->addWidget(Mount, r++, 1);
    grid->addWidget(label_answerformat, r, 0);
    grid->addWidget(AnswerFormat, r++, 1);
    grid->addWidget(label_description, r, 0);
    grid->addWidget(Description, r++, 1);
    grid->addWidget(label_format, r, 0);
    grid->addLayout(rowOf(Format, channels, ClearMode), r++, 1);
    grid->addWidget(label_samplerate, r, 0);
    grid->addWidget(Samplerate, r++, 1);
    grid->addWidget(label_bitrate, r, 0);
    grid->addLayout(rowOf(Bitrate, label_frames, frames), r++, 1);
    grid->addWidget(label_jitterbuffer, r, 0);
    grid->addLayout(rowOf(Jitterbuffer, label_dynjitterbuffer, dynjitterbuffer), r++, 1);
    grid->addLayout(rowOf(pushtotalk, autorecord), r++, 1);
    grid->addWidget(checkVideoOn, r, 0);
    grid->addWidget(m_video, r++, 1);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    OK = new QPushButton(tr("Ok"), this);
    OK->setObjectName(QStringLiteral("OK"));
    OK->setAutoDefault(false);
    // Enter takes the station from whichever field has the focus.
    OK->setDefault(true);
    pushTestPort = new QPushButton(tr("Port Reachability Test"), this);
    pushTestPort->setObjectName(QStringLiteral("pushTestPort"));
    Cancel = new QPushButton(tr("Cancel"), this);
    Cancel->setObjectName(QStringLiteral("Cancel"));
    Cancel->setAutoDefault(false);
    buttons->addWidget(OK);
    buttons->addWidget(pushTestPort);
    buttons->addWidget(Cancel);
    outer->addStretch();
    outer->addLayout(buttons);
    ClearMode->hide();
    pushtotalk->hide();
    showRow(false, { label_answerformat, AnswerFormat });
}

// The current station serves as a template for the new one, so its connection and format carry
// over. What belongs to that one entry, such as name, folder, seed and lock, is cleared. With a
// null pointer m_sp keeps its earlier values as the template.
void addstation::PrepareAdd(const StationProfile* current)
{
    setWindowTitle(tr("Add a station"));
    m_edit = 0;
    // An index of -1 together with m_edit 0 marks a new entry; on_OK_clicked passes -1 to the
    // receiver.
    m_index = -1;
    m_book = 0;
    if (current)
        m_sp = *current;
    m_sp.name[0] = '\0';
    m_sp.folder[0] = '\0';
    m_sp.secure_seed[0] = '\0';
    m_sp.locked = 0;
    m_sp.video_height = 0;
    m_sp.video_width = 0;
    m_sp.video_bitrate = 2000;
    m_sp.video_ff_interval = 500;
    m_sp.video_framerate = 0;
    Name->setFocus();
}

// Book and index are kept unchanged and handed back with the result, so that the receiver can tell
// which entry was edited.
void addstation::PrepareEdit(const StationProfile* station, int book, int index)
{
    setWindowTitle(tr("Edit station"));
    m_edit = 1;
    m_index = index;
    m_book = book;
    if (station)
        m_sp = *station;
}

// The prepared station reaches the widgets here and not in the Prepare methods. testIsServer comes
// last because it reads the protocol and the server text that FillForm has just set.
void addstation::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    updateOk();
    FillForm(true);
    placeStationWindow(this, m_geometry);
    testIsServer();
}

void addstation::hideEvent(QHideEvent* event)
{
    // Kept in the member as well as in the settings, so the next showing finds its place even
    // without a settings object.
    m_geometry = geometry();
    if (m_settings)
        m_settings->setValue(kGeometryKey, m_geometry);
    QDialog::hideEvent(event);
}

void addstation::updateOk()
{
    OK->setEnabled(!Name->text().isEmpty() && !Server->text().isEmpty());
}

void addstation::ShowRateRows(const CodecPreset* p)
{
    // A preset whose first channel entry is negative has no rates to choose, so the rows are
    // hidden; without a preset they are shown.
    const bool on = !(p && p->channels[0] < 0);
    showRow(on, { label_samplerate, Samplerate, label_bitrate, Bitrate, label_frames, frames, channels });
}

// The list is disabled while it is filled, which makes on_Format_currentTextChanged ignore the
// changes. It ends on its first name while m_sp.encoder is untouched, so the form and the protocol
// slot select the codec's own name afterwards. As the names are sorted, a position says nothing
// about the codec number and the lookup goes by text.
void addstation::FillCodecs()
{
    Format->setEnabled(false);
    Format->clear();
    QStringList names;
    for (int c = 0; c < kCodecCount; ++c) {
        const CodecPreset* p = livelib_codec_preset(c, kUnitType);
        // A first channel entry of 0 means the codec is not offered; a negative one still is.
        if (p && p->channels[0] != 0)
            names << QString::fromLatin1(p->long_name);
    }
    std::sort(names.begin(), names.end(),
        [](const QString& a, const QString& b) { return QString::compare(a, b, Qt::CaseInsensitive) < 0; });
    Format->addItems(names);
    Format->setEnabled(true);
}

// Offers the channel counts that have at least one bit rate with the current codec and sample
// rate. If the station's own count is not among them, m_sp.mode moves to the first one offered, or
// to 0 when there is none.
void addstation::FillChannels()
{
    channels->setEnabled(false);
    channels->clear();
    const CodecPreset* p = livelib_codec_preset(m_sp.encoder, kUnitType);
    ShowRateRows(p);
    bool matched = false;
    if (p) {
        const bool surround = QByteArray(p->short_name).endsWith("-SURR");
        uint32_t list[kBitrateListMin];
        for (int i = 0; i < 32 && p->channels[i] != 0; ++i) {
            const int option = p->channels[i];
            if (bitrates(list, m_sp.encoder, option, m_sp.sample_rate) == 0)
                continue;
            QString label;
            // Surround codecs are named by speaker layout, so 6 becomes 5.1 and 8 becomes 7.1;
            // other counts get no label and are left out below.
            if (surround)
                label = option == 6 ? QStringLiteral("5.1") : option == 8 ? QStringLiteral("7.1") : QString();
            else if (option == 1)
                label = tr("Mono");
            else if (option == 2)
                label = tr("Stereo");
            else if (option == 4 || option == 6 || option == 8)
                label = tr("%1-Channel").arg(option);
            if (label.isEmpty())
                continue;
            // The count travels as item data because the visible text is translated and cannot be
            // read back as a number.
            channels->addItem(label, option);
            if (option == m_sp.mode) {
                channels->setCurrentIndex(channels->count() - 1);
                matched = true;
            }
        }
    }
    // Enabling before the fallback does no harm: the first entry is already current through the
    // automatic selection, so setting index 0 again sends no signal.
    channels->setEnabled(true);
    if (!matched) {
        m_sp.mode = uint8_t(channels->count() > 0 ? channels->itemData(0).toInt() : 0);
        channels->setCurrentIndex(channels->count() > 0 ? 0 : -1);
    }
}

// Lists the rates that have a bit rate for the current codec and channel count, so m_sp.mode has
// to be settled before the call.
void addstation::FillSamplerates()
{
    Samplerate->setEnabled(false);
    Samplerate->clear();
    const CodecPreset* p = livelib_codec_preset(m_sp.encoder, kUnitType);
    ShowRateRows(p);
    int selected = -1;
    if (p) {
        uint32_t list[kBitrateListMin];
        for (int i = 0; i < 32 && p->rates[i] != 0; ++i) {
            const int rate = p->rates[i];
            if (bitrates(list, m_sp.encoder, m_sp.mode, rate) == 0)
                continue;
            Samplerate->addItem(QString::number(rate));
            if (rate == m_sp.sample_rate)
                selected = Samplerate->count() - 1;
        }
    }
    // The refill must not reach the slot through the toolkit's automatic first selection.
    Samplerate->setCurrentIndex(selected);
    Samplerate->setEnabled(true);
    // This selection happens with the list enabled again, so once the slots are connected it runs
    // the sample rate slot, which refills channels, bit rates and frames for 48000.
    if (selected < 0) {
        m_sp.sample_rate = 48000;
        Samplerate->setCurrentIndex(Samplerate->findText(QStringLiteral("48000")));
    }
}

void addstation::FillBitrates()
{
    // Saved first because the bit rate slot has no guard: clear and the first addItem both run it,
    // and it overwrites m_sp.bitrate, with 0 for the empty list.
    const int remembered = m_sp.bitrate;
    Bitrate->clear();
    m_sp.sample_rate = Samplerate->currentText().toInt();
    uint32_t list[kBitrateListMin];
    const int n = bitrates(list, m_sp.encoder, m_sp.mode, m_sp.sample_rate);
    int selected = -1;
    for (int i = 0; i < n; ++i) {
        Bitrate->addItem(QString::number(int32_t(list[i])));
        if (int32_t(list[i]) == remembered)
            selected = i;
    }
    // If the old bit rate is not offered, the middle of the list is taken: of 9 entries the one at
    // index 4.
    Bitrate->setCurrentIndex(selected >= 0 ? selected : n / 2);
}

// Shows what one to four codec frames per packet cost in total bit rate and packets per second.
// MP2 at 48000 Hz has 48000 / 1152 = 41 frames a second in whole numbers, so at 64000 bit/s one
// frame per packet reads 79744 and 41, and two read 71872 and 20.
void addstation::FillFrames()
{
    const int b = Bitrate->currentText().toInt();
    int d = 10; // [frames/s]
    const int codec = int8_t(m_sp.encoder);
    bool shown = true;
    if (codec == CODEC_MP2)
        d = m_sp.sample_rate / 1152;
    else if (codec == CODEC_AAC_LD_OLD || codec == CODEC_AAC_OLD)
        d = m_sp.sample_rate / 1024;
    else if (codec == CODEC_AAC_HE || codec == CODEC_AAC_HEV2 || codec == CODEC_HQ_SBR)
        d = m_sp.sample_rate / 2048;
    else
        shown = false;
    showRow(shown, { label_frames, frames });
    // Emptying and filling the list runs the frames slot, which would leave 0 or 1 in m_sp.frames.
    // The value is put back at the end, and FillForm selects the matching entry.
    const uint8_t remembered = m_sp.frames;
    frames->clear();
    // Each packet adds 384 bits of headers to the codec's bit rate.
    frames->addItem(QString::asprintf("1 Rb=%d p/s=%d", b + 384 * d, d));
    frames->addItem(QString::asprintf("2 Rb=%d p/s=%d", b + 192 * d, d / 2));
    frames->addItem(QString::asprintf("3 Rb=%d p/s=%d", b + 128 * d, d / 3));
    frames->addItem(QString::asprintf("4 Rb=%d p/s=%d", b + 96 * d, d / 4));
    frames->setCurrentIndex(0);
    m_sp.frames = remembered;
}

// Sets the rows for the connection type, and may also change the codec in m_sp. The visibility is
// more than looks: ReadForm asks isHidden of several of these widgets and stores an empty text or
// 0 for hidden ones, so a change here also changes what is saved.
void addstation::UpdateVisibility()
{
    const int type = m_sp.protocol;
    User->setEnabled(true);
    checkVideoOn->hide();
    Redial->hide();
    ClearMode->hide();
    checkUseDialPad->setHidden(!connection_is_sip(type));
    // With the dial pad in use the server text is fixed, so it cannot be edited.
    Server->setEnabled(!(connection_is_sip(type) && checkUseDialPad->isChecked()));

    const Kind kind = kindOf(type);
    // Receiving multicast goes without an encoder. On the way back to a type that sends, that
    // marker has to be replaced by a real codec with its default rates, or the format lists would
    // have nothing to offer.
    if (kind == Kind::McReceive) {
        m_sp.encoder = CODEC_NO_ENCODING;
    } else if (kind != Kind::Other && m_sp.encoder == CODEC_NO_ENCODING) {
        m_sp.encoder = CODEC_AAC_LC;
        m_sp.bitrate = kDefaultBitrate;
        m_sp.sample_rate = kDefaultSampleRate;
        showRow(true, { label_samplerate, Samplerate, label_bitrate, Bitrate, label_frames, frames, channels });
    }
    if (kind != Kind::Other) {
        const bool shout = kind == Kind::Icecast || kind == Kind::Shoutcast;
        showRow(kind != Kind::McReceive, { label_format, Format, channels });
        if (kind == Kind::McReceive)
            showRow(false, { label_samplerate, Samplerate, label_bitrate, Bitrate, label_frames, frames });
        showRow(
            kind != Kind::SendOnlyOrSrt, { label_jitterbuffer, Jitterbuffer, label_dynjitterbuffer, dynjitterbuffer });
        showRow(shout, { label_title, Title });
        showRow(kind == Kind::Sip, { label_stun, Stun });
        showRow(kind == Kind::Icecast || kind == Kind::Sip, { label_user, User, UseDefaultUser });
        showRow(shout || kind == Kind::Sip, { label_password, Password });
        showRow(shout, { label_mount, Mount, label_description, Description });
        Redial->setHidden(!(kind == Kind::Sip && m_link && m_link->redialEnabled()));
        showRow(false, { label_answerformat, AnswerFormat });
    }
    // isHidden asks for the row's own flag, which is right even while the dialog itself is not on
    // the screen; isVisible would be false then.
    if (!User->isHidden() && m_defaultUser) {
        User->setEnabled(false);
        showRow(false, { label_password, Password });
    }
    pushtotalk->hide();
    labelServer->setText(type == CONN_SRT_RX || type == CONN_MC_RCV ? tr("source") : tr("destination"));
}

// A full fill loads every widget from m_sp when the dialog opens. Otherwise just the frames, the
// visibility and the recording box are brought up to date, so texts the user has typed survive a
// change of protocol.
void addstation::FillForm(bool full)
{
    if (full) {
        FillCodecs();
        // Codec numbers from 128 up are replaced by mono G.722 at the default rates before the
        // lists are built from them.
        if (m_sp.encoder >= 128) {
            m_sp.encoder = CODEC_G722;
            m_sp.mode = 1;
            m_sp.sample_rate = kDefaultSampleRate;
            m_sp.bitrate = kDefaultBitrate;
        }
        ShowRateRows(livelib_codec_preset(m_sp.encoder, kUnitType));
        // The list can tell codecs apart by name alone, so a codec sharing its long name with
        // others is reduced to the first of that name.
        const QString name = longName(m_sp.encoder);
        const int codec = codecOfLongName(name);
        if (codec >= 0)
            m_sp.encoder = uint8_t(codec);
        FillChannels();
        FillSamplerates();
        FillBitrates();
        FillFrames();
        UpdateVisibility();
        raise();
        const int at = Format->findText(name);
        if (at >= 0)
            Format->setCurrentIndex(at);

        // Set before the server text, because a change of this box runs its slot, which overwrites
        // that field.
        checkUseDialPad->setChecked(m_sp.dialpad != 0);
        Redial->setChecked(m_sp.redial != 0);
        Name->setText(stationText(m_sp.name));
        Server->setText(stationText(m_sp.server));
        Stun->setText(stationText(m_sp.stun_server));
        Title->setText(stationText(m_sp.stream_title));
        Description->setText(stationText(m_sp.description));
        Mount->setText(stationText(m_sp.mount));
        Password->setText(stationText(m_sp.password));
        User->setText(stationText(m_sp.user));
        AnswerFormat->setCurrentIndex(m_sp.answer_mode == 0 ? 0 : 1);
        // UpdateVisibility depends on this flag and has already run above with the old value,
        // which is one reason for the second call at the end.
        m_defaultUser = stationText(m_sp.user).compare(kDefaultUser, Qt::CaseInsensitive) == 0;
        UseDefaultUser->setChecked(m_defaultUser);
        Jitterbuffer->setText(QString::number(jitter_word_fixed(m_sp.jitter)));
        dynjitterbuffer->setText(QString::number(jitter_word_dynamic_signed(m_sp.jitter)));

        {
            // Without the blocker, clearing and refilling the list would run the protocol slot,
            // which would overwrite m_sp.protocol before the loop compares with it.
            const QSignalBlocker block(Protocol);
            Protocol->clear();
            // The table ends with an entry of type -1.
            for (const ProtocolEntry* e = livelib_protocol_table(kUnitType); e && e->type != -1; ++e) {
                Protocol->addItem(QString::fromLatin1(e->name), e->type);
                if (e->type == m_sp.protocol)
                    Protocol->setCurrentIndex(Protocol->count() - 1);
            }
        }
        pushtotalk->setChecked(m_sp.pushtotalk != 0);
    }
    FillFrames();
    UpdateVisibility();
    // The entry for n frames stands at index n - 1, so 3 frames select index 2; a stored 0 is
    // shown as one frame.
    frames->setCurrentIndex(m_sp.frames == 0 ? 0 : m_sp.frames - 1);
    autorecord->setChecked(m_sp.auto_record != 0);
}

void addstation::on_Protocol_currentTextChanged(const QString&)
{
    m_sp.protocol = Protocol->currentData().toInt();
    // Goes before the fills because it can replace m_sp.encoder, on which the lists are built.
    UpdateVisibility();
    FillCodecs();
    FillChannels();
    FillSamplerates();
    FillBitrates();
    // FillCodecs has left the list on its first name, so the station's codec is selected again
    // here.
    const int at = Format->findText(longName(m_sp.encoder));
    if (at >= 0)
        Format->setCurrentIndex(at);
    FillForm(false);
    testIsServer(); // only some types listen on a port
}

void addstation::on_Format_currentTextChanged(const QString& name)
{
    // A disabled list means that FillCodecs is at work; taking its passing selection would replace
    // the station's codec.
    if (!Format->isEnabled())
        return;
    const int codec = codecOfLongName(name);
    if (codec >= 0) {
        m_sp.encoder = uint8_t(codec);
        FillChannels();
        FillSamplerates();
        FillBitrates();
    }
    FillFrames();
    UpdateVisibility();
}

void addstation::on_channels_currentIndexChanged(int index)
{
    if (!channels->isEnabled())
        return;
    // The frames list needs no call here: refilling the bit rates runs the bit rate slot, which
    // rebuilds it.
    m_sp.mode = uint8_t(channels->itemData(index).toInt());
    FillSamplerates();
    FillBitrates();
}

void addstation::on_Samplerate_currentTextChanged(const QString& t)
{
    if (!Samplerate->isEnabled())
        return;
    m_sp.sample_rate = t.toInt();
    if (m_sp.sample_rate < 32000 && m_sp.encoder == CODEC_MP2) {
        // MP2 below 32 kHz has no stereo.
        channels->setCurrentIndex(0);
        // Set directly as well, because the channel slot does not run if index 0 was already
        // current.
        m_sp.mode = 1;
    }
    // Which channel counts are offered depends on the sample rate, so they are filtered again for
    // the new one.
    FillChannels();
    FillBitrates();
    FillFrames();
    UpdateVisibility();
}

void addstation::on_Bitrate_currentTextChanged(const QString& t)
{
    // Also runs while FillBitrates refills the list, when an empty text reads as 0; that method
    // keeps the old rate for this reason.
    m_sp.bitrate = t.toInt();
    FillFrames();
    UpdateVisibility();
}

void addstation::on_frames_currentIndexChanged(int index)
{
    m_sp.frames = uint8_t(index + 1);
}

void addstation::on_AnswerFormat_activated(int)
{
}

void addstation::on_Name_textChanged(const QString&)
{
    updateOk();
}

void addstation::on_Server_textChanged(const QString&)
{
    updateOk();
    testIsServer();
}

void addstation::on_UseDefaultUser_stateChanged(int state)
{
    if (state == Qt::Checked) {
        User->setText(kDefaultUser);
        m_defaultUser = true;
    } else {
        m_defaultUser = false;
        // Clears the field only while it still holds the default text, so a user name loaded from
        // a station is left alone.
        if (User->text() == kDefaultUser)
            User->clear();
        setFocus();
    }
    UpdateVisibility();
}

void addstation::on_checkUseDialPad_toggled(bool checked)
{
    // Unchecking brings back the text stored in m_sp, not what was typed before the box was
    // checked.
    Server->setText(checked ? QStringLiteral("waitforcall") : stationText(m_sp.server));
    UpdateVisibility();
}

void addstation::on_checkVideoOn_stateChanged(int state)
{
    m_video->setVisible(state == Qt::Checked);
}

namespace
{

// The kinds that listen on a local port for RTP.
bool listensForRtp(int type)
{
    return type == CONN_RTP || type == CONN_SC_RTP || type == CONN_AVRTP || type == CONN_SC_AVRTP || type == CONN_MC_RCV
        || type == CONN_MC_SRC;
}

bool carriesVideo(int type)
{
    return type == CONN_AVRTP || type == CONN_SC_AVRTP || type == CONN_AVSIP;
}

constexpr int kListenPortMin = 1000;

} // namespace

// Offers the port test when the server text is a colon and a local port of at least 1000: ":5004"
// shows the button, ":80" and "host:5004" do not. It runs at every edit of the server text, on a
// change of protocol and on showing.
void addstation::testIsServer()
{
    if (!m_link || !m_link->hasUpnp()) {
        pushTestPort->hide();
        return;
    }
    const QString server = Server->text();
    const bool listening = listensForRtp(Protocol->currentData().toInt()) && server.startsWith(QLatin1Char(':'))
        && server.mid(1).toInt() >= kListenPortMin;
    pushTestPort->setVisible(listening);
    if (!listening)
        return;
    const bool known = m_link->hasPublicAddress();
    // Until the public address is known the button stays visible but disabled, and a discovery is
    // asked for.
    pushTestPort->setEnabled(known);
    if (!known)
        m_link->discoverUpnp(); // the next UPnP news runs this again
}

void addstation::on_pushTestPort_clicked()
{
    if (pushTestPort->isHidden() || !m_link || !m_link->hasUpnp())
        return;
    // Cuts off the leading colon, so ":5004" gives 5004; a type with video also has 5006 tested.
    const int port = Server->text().mid(1).toInt();
    if (port < kListenPortMin)
        return;
    m_link->testServerPort(port);
    if (carriesVideo(Protocol->currentData().toInt()))
        m_link->testServerPort(port + 2);
}

void addstation::on_Cancel_clicked()
{
    emit hideme();
}

// The capacity counts the terminating zero, so a field of 256 bytes is reported as taking at most
// 255.
void addstation::tellTooLong(const QString& field, int bytes, int capacity)
{
    showStationMessage(this, tr("Station"),
        tr("The %1 is too long (%2 bytes, at most %3). Please shorten it; nothing was stored.")
            .arg(field)
            .arg(bytes)
            .arg(capacity - 1));
}

// The station goes out before the dialog asks to be hidden. With an empty name or server the
// dialog closes and nothing is sent; a text that is too long keeps it open.
void addstation::on_OK_clicked()
{
    label_protocol->setFocus();
    if (Name->text().isEmpty() || Server->text().isEmpty()) {
        emit hideme();
        return;
    }
    if (!ReadForm())
        return; // the dialog stays open with the user's texts
    emit AddLocalStation(m_sp, m_book, m_edit ? m_index : -1);
    emit hideme();
}

// Writes the texts into a copy first, so a field that does not fit leaves m_sp as it was. After
// the copy is taken over, the lists and boxes are read straight into m_sp.
bool addstation::ReadForm()
{
    if (connection_is_sip(m_sp.protocol) && Server->text().startsWith(QLatin1Char(':')))
        Server->setText(Server->text().remove(QLatin1Char(':')));

    const bool titleShown = !Title->isHidden();
    const bool mountShown = !Mount->isHidden();
    const bool descriptionShown = !Description->isHidden();
    const bool userShown = !User->isHidden();
    struct Field {
        QLineEdit* edit;
        char* dst;
        size_t capacity;
        FormText kind;
        QString what;
        bool used;
    };
    StationProfile out = m_sp;
    // The server field holds 1024 bytes, but a station's server text stays below 256 as
    // every other text does.
    const Field fields[] = {
        { Name, out.name, sizeof out.name, FormText::Name, tr("name"), true },
        { Server, out.server, sizeof out.name, FormText::Plain, tr("destination"), true },
        { Stun, out.stun_server, sizeof out.stun_server, FormText::Plain, tr("stun server"), true },
        { Title, out.stream_title, sizeof out.stream_title, FormText::Plain, tr("title"), titleShown },
        { Description, out.description, sizeof out.description, FormText::Plain, tr("description"), descriptionShown },
        { Mount, out.mount, sizeof out.mount, FormText::Plain, tr("mount"), mountShown },
        { User, out.user, sizeof out.user, FormText::Plain, tr("user name"), userShown && !m_defaultUser },
        { Password, out.password, sizeof out.password, FormText::Password, tr("password"),
            userShown && !m_defaultUser },
    };
    for (const Field& f : fields) {
        // A field that does not apply is emptied, so that a title or mount from another connection
        // type is not stored along.
        if (!f.used) {
            f.dst[0] = '\0';
            continue;
        }
        if (!copyFormText(f.dst, f.capacity, f.edit->text(), f.kind)) {
            // Measured in UTF-8 bytes after cleaning, as that is what has to fit: an umlaut counts
            // as two.
            tellTooLong(f.what, int(cleanFormText(f.edit->text(), f.kind).toUtf8().size()), int(f.capacity));
            f.edit->setFocus();
            return false;
        }
    }
    if (userShown && m_defaultUser) {
        std::strcpy(out.user, "Default user");
        out.password[0] = '\0';
    }
    // Reached once every text has fitted; from here on nothing returns false.
    m_sp = out;

    bool ok = false;
    const int v = Jitterbuffer->text().toInt(&ok);
    if (v >= 0 && v <= kMaxJitter)
        m_sp.jitter = jitter_word(uint32_t(v), 0);
    const int w = dynjitterbuffer->text().toInt(&ok);
    if (w >= 0 && w <= kMaxJitter)
        m_sp.jitter |= jitter_word(0, uint32_t(w)); // an unread fixed half keeps the stored word

    // A hidden box stores 0 even if it is still checked from another connection type.
    m_sp.dialpad = checkUseDialPad->isHidden() ? 0 : checkUseDialPad->isChecked();
    m_sp.redial = Redial->isHidden() ? 0 : Redial->isChecked();
    m_sp.bitrate = Bitrate->currentText().toInt();
    m_sp.sample_rate = Samplerate->currentText().toInt();
    // 0 stands for the first entry, the forced format; a hidden row or the other entry stores 255,
    // which FillForm shows as the second entry.
    m_sp.answer_mode = (AnswerFormat->isHidden() || AnswerFormat->currentIndex() != 0) ? 255 : 0;
    m_sp.auto_record = autorecord->isChecked();
    m_sp.frames = uint8_t(frames->currentIndex() + 1);
    m_sp.pushtotalk = (!pushtotalk->isHidden() && pushtotalk->isChecked()) ? 1 : 0;
    return true;
}
