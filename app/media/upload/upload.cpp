#include "app/media/upload/upload.h"

#include "app/services/screenfit.h"
#include "app/services/xplatform.h"
#include "engine/tables.h"
#include "ipc/secrets.h"
#include "logging/log.h"
#include "settings/listrows.h"
#include "settings/optionstore.h"
#include "video/mp4file.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QSpacerItem>
#include <QTemporaryDir>
#include <QTimer>
#include <QVBoxLayout>

namespace
{

// Item data of a server entry that could not be deciphered here.
constexpr int kUnreadableRole = Qt::UserRole + 1;

QSettings* settings()
{
    return xplatform::instance().settings();
}

QVariant stored(const char* key, const QVariant& fallback)
{
    QSettings* s = settings();
    return s ? s->value(QLatin1String(key), fallback) : fallback;
}

int codecIndex(int codec)
{
    return codec == 3 ? 0 : codec == 0 ? 1 : 2;
}

// True when a secret is stored under key but cannot be deciphered here.
bool unreadableSecret(const char* key)
{
    const QString text = stored(key, QString()).toString();
    SecretRead state = SecretRead::NotSet;
    decryptSecretString(text, &state);
    return state == SecretRead::Unreadable;
}

} // namespace

Upload::Upload(QWidget* parent)
    : QDialog(parent)
{
    m_tempRoot = QDir::tempPath();
    buildForm();
    m_geometry = stored("Geometry/FTP", QRect()).toRect();
    m_fileText = stored("Upload/FTP/filename", QString()).toString();
    m_url = stored("Upload/FTP/URL", QString()).toString();
    m_descriptionText = stored("Upload/FTP/description", QString()).toString();
    m_bwfOn = stored("Upload/FTP/BWF", false).toBool();
    m_codecId = stored("Upload/FTP/codec", 3).toInt();
    m_bitRate = stored("Upload/FTP/bitrate", 64000).toInt();
    m_poll = new QTimer(this);
    m_poll->setInterval(1000);
    connect(m_poll, &QTimer::timeout, this, &Upload::ckupdate);
}

Upload::~Upload() = default;

void Upload::buildForm()
{
    setObjectName(QStringLiteral("Upload"));
    resize(382, 562);
    auto* frame = new QGridLayout;
    const auto label = [this](const char* name) {
        auto* l = new QLabel(this);
        l->setObjectName(QLatin1String(name));
        return l;
    };
    m_filenameLabel = label("filename_label");
    m_filename = new QLineEdit(this);
    m_filename->setObjectName(QStringLiteral("filename"));
    m_serverLabel = label("server_label");
    m_server = new QComboBox(this);
    m_server->setObjectName(QStringLiteral("server"));
    m_codecLabel = label("codec_label");
    m_codec = new QComboBox(this);
    m_codec->setObjectName(QStringLiteral("codec"));
    m_codec->addItems({ QStringLiteral("AAC-HE"), QStringLiteral("MP2"), QStringLiteral("WAVE") });
    m_bitrateLabel = label("bitrate_label");
    m_bitrate = new QComboBox(this);
    m_bitrate->setObjectName(QStringLiteral("bitrate"));
    m_bwf = new QCheckBox(this);
    m_bwf->setObjectName(QStringLiteral("bwf"));
    m_reporterLabel = label("reporter_label");
    m_reporter = new QLineEdit(this);
    m_reporter->setObjectName(QStringLiteral("reporter"));
    m_countryLabel = label("country_label");
    m_country = new QLineEdit(this);
    m_country->setObjectName(QStringLiteral("country"));
    m_organisationLabel = label("organisation_label");
    m_organisation = new QLineEdit(this);
    m_organisation->setObjectName(QStringLiteral("organisation"));
    m_departmentLabel = label("department_label");
    m_department = new QComboBox(this);
    m_department->setObjectName(QStringLiteral("department"));
    m_descriptionLabel = label("description_label");
    m_description = new QPlainTextEdit(this);
    m_description->setObjectName(QStringLiteral("description"));
    m_statustext = label("statustext");
    m_statustext->setWordWrap(true);
    // The text takes the theme's colour: a fixed black vanished on the dark one.
    m_statustext->setStyleSheet(QStringLiteral("QLabel{font-family: inherit;}"));
    m_progress = new QProgressBar(this);
    m_progress->setObjectName(QStringLiteral("progressBar"));
    m_progress->setValue(0);

    int row = 0;
    const auto add = [&](QLabel* l, QWidget* w) {
        frame->addWidget(l, row, 0);
        frame->addWidget(w, row++, 1);
    };
    add(m_filenameLabel, m_filename);
    add(m_serverLabel, m_server);
    add(m_codecLabel, m_codec);
    add(m_bitrateLabel, m_bitrate);
    frame->addWidget(m_bwf, row++, 1);
    add(m_reporterLabel, m_reporter);
    add(m_descriptionLabel, m_description);
    add(m_countryLabel, m_country);
    add(m_organisationLabel, m_organisation);
    add(m_departmentLabel, m_department);
    frame->addWidget(m_statustext, row++, 0, 1, 2);
    frame->setRowStretch(row, 1);

    m_exit = new QPushButton(this);
    m_exit->setObjectName(QStringLiteral("Exit"));
    m_stop = new QPushButton(this);
    m_stop->setObjectName(QStringLiteral("Stop"));
    m_send = new QPushButton(this);
    m_send->setObjectName(QStringLiteral("Send"));
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(20);
    buttons->addWidget(m_exit, 1);
    buttons->addStretch(3);
    buttons->addWidget(m_stop, 1);
    buttons->addWidget(m_send, 1);

    auto* main = new QVBoxLayout(this);
    main->addLayout(frame, 1);
    main->addWidget(m_progress);
    main->addLayout(buttons);

    for (QWidget* w : std::initializer_list<QWidget*> { m_reporter, m_reporterLabel, m_country, m_countryLabel,
             m_organisation, m_organisationLabel, m_department, m_departmentLabel })
        w->hide();
    m_description->setVisible(false);
    m_descriptionLabel->setVisible(false);
    m_stop->setEnabled(false);
    m_send->setEnabled(false);
    setTabOrder(m_filename, m_server);
    setTabOrder(m_server, m_codec);
    setTabOrder(m_codec, m_bitrate);
    setTabOrder(m_bitrate, m_bwf);
    setTabOrder(m_bwf, m_reporter);
    setTabOrder(m_reporter, m_description);
    setTabOrder(m_description, m_country);
    setTabOrder(m_country, m_organisation);
    setTabOrder(m_organisation, m_department);
    setTabOrder(m_department, m_exit);
    setTabOrder(m_exit, m_stop);
    setTabOrder(m_stop, m_send);
    retranslate();

    connect(m_send, &QPushButton::clicked, this, &Upload::on_Send_clicked);
    connect(m_stop, &QPushButton::clicked, this, &Upload::on_Stop_clicked);
    connect(m_exit, &QPushButton::clicked, this, &Upload::on_Exit_clicked);
    connect(m_server, &QComboBox::activated, this, &Upload::on_server_activated);
    connect(m_codec, &QComboBox::activated, this, &Upload::on_codec_activated);
    connect(m_bitrate, &QComboBox::textActivated, this, &Upload::on_bitrate_activated);
    connect(m_bwf, &QCheckBox::toggled, this, &Upload::on_bwf_toggled);
    connect(m_filename, &QLineEdit::textEdited, this, &Upload::updateSendEnabled);
}

void Upload::retranslate()
{
    setWindowTitle(tr("FTP"));
    m_filenameLabel->setText(tr("file name"));
    m_serverLabel->setText(tr("server"));
    m_codecLabel->setText(tr("codec"));
    m_bitrateLabel->setText(tr("bitrate"));
    m_bwf->setText(tr("BWF file"));
    m_reporterLabel->setText(tr("reporter"));
    m_countryLabel->setText(tr("country"));
    m_organisationLabel->setText(tr("organisation"));
    m_departmentLabel->setText(tr("department"));
    m_descriptionLabel->setText(tr("description"));
    m_exit->setText(m_state == Idle ? tr("Done") : tr("Hide"));
    m_stop->setText(tr("Stop"));
    m_send->setText(tr("Send"));
    // The first server is the default login; only its shown name follows the language.
    if (m_server->count() > 0)
        m_server->setItemText(0, tr("Default"));
}

void Upload::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::LanguageChange)
        retranslate();
    QDialog::changeEvent(event);
}

void Upload::setTimeouts(int connectMs, int idleMs)
{
    m_connectMs = connectMs;
    m_idleMs = idleMs;
}

QString Upload::statusText() const
{
    return m_statustext->text();
}

void Upload::setStatus(const QString& text)
{
    m_statustext->setText(text);
    growToShowStatus();
}

void Upload::growToShowStatus()
{
    // A window made small by the user grows until the whole message shows (a long one wraps),
    // never past its screen.
    if (!isVisible() || !layout())
        return;
    const int most
        = screen() ? screen()->availableGeometry().height() - (frameGeometry().height() - height()) : QWIDGETSIZE_MAX;
    // The rows above the text keep their heights: what the window gains goes to the text.
    for (int tries = 0; tries < 3; ++tries) {
        layout()->activate();
        const int missing = m_statustext->heightForWidth(m_statustext->width()) - m_statustext->height();
        if (missing <= 0 || height() >= most)
            return;
        resize(width(), std::min(height() + missing, most));
    }
}

// ---- showing and hiding --------------------------------------------------------------------

void Upload::showEvent(QShowEvent* event)
{
    if (m_geometry.width() >= 0) {
        setGeometry(fitRectToItsScreen(m_geometry));
    }
    if (m_state == Idle) {
        // What the last run ended with is no news on opening again.
        setStatus(rangeNote());
        m_progress->setValue(0);
        m_filename->setText(m_fileText);
        m_description->setPlainText(m_descriptionText);
        m_codec->setCurrentIndex(codecIndex(m_codecId));
        m_bwf->setChecked(m_bwfOn && m_codecId == 0);
        m_country_ = stored("Upload/FTP/Country", QString()).toString();
        m_reporter_ = stored("Upload/FTP/Reporter", QString()).toString();
        m_organisation_ = stored("Upload/FTP/Organisation", QString()).toString();
        m_country->setText(m_country_);
        m_reporter->setText(m_reporter_);
        m_organisation->setText(m_organisation_);
        refreshServers();
        on_codec_activated(-1);
    }
    QDialog::showEvent(event);
}

void Upload::hideEvent(QHideEvent* event)
{
    SaveFields();
    m_geometry = geometry();
    if (QSettings* s = settings())
        s->setValue(QStringLiteral("Geometry/FTP"), m_geometry);
    QDialog::hideEvent(event);
}

void Upload::refreshServers()
{
    int remembered = m_server->currentIndex();
    // A stored server is found again by its name: the Options may have changed the list.
    const QString rememberedName = remembered > 0 ? m_server->currentText() : QString();
    m_server->clear();
    m_url = stored("Upload/FTP/URL", QString()).toString();
    QString user, password;
    emit GetUploadCredentials(&user, &password);
    // An enciphered default login that cannot be read here is no empty login.
    const bool defaultUnreadable = (user.isEmpty() && unreadableSecret("Upload/FTP/User"))
        || (password.isEmpty() && unreadableSecret("Upload/FTP/Password"));
    m_server->addItem(tr("Default"),
        UploadServerEntry {
            QStringLiteral("Default"), m_url, stored("Upload/FTP/Directory", QString()).toString(), user, password }
            .row());
    m_server->setItemData(0, defaultUnreadable, kUnreadableRole);
    const int n = stored("Upload/FTP/NrServers", 0).toInt();
    for (int i = 0; i < n; ++i) {
        const QString text
            = stored(QStringLiteral("Upload/FTP/Server%1").arg(i).toLatin1().constData(), QString()).toString();
        bool complete = true;
        const QString row = OptionStore::decipherListEntry(text, &complete);
        const QString name = UploadServerEntry::fromRow(row.isEmpty() ? text : row).name;
        if (!complete) {
            log_printf(2, "Warning| Upload: server %d cannot be deciphered here", i);
            m_server->addItem(row.isEmpty() ? tr("Server %1 (cannot be read here)").arg(i + 1) : name, QString());
            m_server->setItemData(m_server->count() - 1, true, kUnreadableRole);
        } else {
            m_server->addItem(name, row);
        }
    }
    m_server->setVisible(n != 0);
    m_serverLabel->setVisible(n != 0);
    if (const int again = rememberedName.isEmpty() ? -1 : m_server->findText(rememberedName); again > 0)
        remembered = again;
    m_server->setCurrentIndex(remembered >= 0 && remembered < m_server->count() ? remembered : 0);
    on_server_activated(m_server->currentIndex());
}

QString Upload::currentRow() const
{
    return m_server->currentData().toString();
}

void Upload::updateSendEnabled()
{
    if (m_state == Idle)
        m_send->setEnabled(!m_url.isEmpty() && !m_filename->text().isEmpty() && !m_source.empty()
            && !m_server->currentData(kUnreadableRole).toBool());
}

void Upload::SaveFields()
{
    m_fileText = m_filename->text();
    m_descriptionText = m_description->toPlainText();
    m_bwfOn = m_bwf->isChecked();
    const int index = m_codec->currentIndex();
    m_codecId = index == 0 ? 3 : index == 1 ? 0 : 10;
    m_bitRate = m_bitrate->currentText().toInt();
    m_reporter_ = m_reporter->text();
    m_country_ = m_country->text();
    m_organisation_ = m_organisation->text();
    m_department_ = m_department->currentText();
    if (QSettings* s = settings()) {
        s->setValue(QStringLiteral("Upload/FTP/filename"), m_fileText);
        s->setValue(QStringLiteral("Upload/FTP/description"), m_descriptionText);
        s->setValue(QStringLiteral("Upload/FTP/BWF"), m_bwfOn);
        s->setValue(QStringLiteral("Upload/FTP/codec"), m_codecId);
        s->setValue(QStringLiteral("Upload/FTP/bitrate"), m_bitRate);
        s->setValue(QStringLiteral("Upload/FTP/Country"), m_country_);
        s->setValue(QStringLiteral("Upload/FTP/Reporter"), m_reporter_);
        s->setValue(QStringLiteral("Upload/FTP/Organisation"), m_organisation_);
        s->setValue(QStringLiteral("Upload/FTP/Department"), m_department_);
    }
}

// ---- the file and the form ------------------------------------------------------------------

void Upload::init(QString path)
{
    if (m_state != Idle)
        return;
    m_source.clear();
    // Another file: what the last run ended with (a full bar) is not its progress.
    m_progress->setRange(0, 100);
    m_progress->setValue(0);
    if (path.isEmpty()) {
        m_filename->clear();
        m_send->setEnabled(false);
        return;
    }
    m_source.load(path);
    m_fileText = m_source.baseName();
    on_codec_activated(-1);
    m_filename->setText(m_fileText);
    updateSendEnabled();
    setStatus(m_server->currentData(kUnreadableRole).toBool() ? unreadableText() : rangeNote());
}

QString Upload::rangeNote() const
{
    if (m_source.playRangeMs() <= 0)
        return QString();
    const auto text = [](qint64 ms) {
        return QStringLiteral("%1:%2").arg(ms / 60000).arg((ms / 1000) % 60, 2, 10, QLatin1Char('0'));
    };
    return tr("Only the play range is sent: %1 of %2").arg(text(m_source.playRangeMs()), text(m_source.wholeMs()));
}

void Upload::on_codec_activated(int index)
{
    if (index >= 0 && index <= 2)
        m_codecId = index == 0 ? 3 : index == 1 ? 0 : 10;
    const bool mp2 = m_codecId == 0;
    if (!mp2)
        m_bwf->setChecked(false);
    m_bwf->setEnabled(mp2);
    uint32_t rates[64] = {};
    const int n = livelib_codec_bitrates(rates, 64, uploadCodecOf(m_codecId), m_source.channels(), 48000);
    m_bitrate->clear();
    for (int i = 0; i < n; ++i)
        m_bitrate->addItem(QString::number(rates[i]));
    const int current = m_bitrate->findText(QString::number(m_bitRate));
    m_bitrate->setCurrentIndex(current >= 0 ? current : 0);
}

void Upload::on_bitrate_activated(const QString& text)
{
    m_bitRate = text.toInt();
}

void Upload::on_bwf_toggled(bool on)
{
    m_bwfOn = on;
    m_description->setVisible(on);
    m_descriptionLabel->setVisible(on);
}

void Upload::on_server_activated(int)
{
    m_url = UploadServerEntry::fromRow(currentRow()).address;
    updateSendEnabled();
    if (m_server->currentData(kUnreadableRole).toBool())
        setStatus(unreadableText());
}

QString Upload::unreadableText() const
{
    return tr("The login of this server cannot be deciphered here: enter it again in the Options");
}

void Upload::on_Exit_clicked()
{
    emit hideme();
}

// ---- sending -------------------------------------------------------------------------------

void Upload::on_Send_clicked()
{
    if (m_state != Idle)
        return;
    // The login as the Options hold it now: it may have changed since the window opened.
    refreshServers();
    if (m_server->currentData(kUnreadableRole).toBool()) {
        setStatus(unreadableText());
        return;
    }
    const UploadServerEntry entry = UploadServerEntry::fromRow(currentRow());
    m_send->setEnabled(false);
    m_stop->setEnabled(true);
    m_send->repaint();
    QCoreApplication::processEvents();
    SaveFields();
    if (!CreateTransferFile(m_codecId)) {
        m_send->setEnabled(true);
        m_stop->setEnabled(false);
        removeTransferFile();
        return;
    }
    if (m_state == Idle) { // stopped while converting
        setStatus(tr("Stopped"));
        m_progress->setValue(0);
        m_send->setEnabled(true);
        m_stop->setEnabled(false);
        removeTransferFile();
        return;
    }
    if (!QFile::exists(m_transfer.path)) {
        m_send->setEnabled(true);
        m_stop->setEnabled(false);
        m_state = Idle;
        setStatus(tr("no such file"));
        return;
    }
    m_state = SendingAudio;
    setStatus(tr("Connecting..."));
    m_progress->setValue(0);
    m_address = entry.address;
    m_directory = entry.directory;
    m_user = entry.user;
    m_password = entry.password;
    m_target = makeUploadTarget(m_address, m_directory, m_transfer.remoteName);
    StartTransfer();
}

bool Upload::CreateTransferFile(int codec)
{
    m_progress->setValue(0);
    m_state = Converting;
    m_tempDir = std::make_unique<QTemporaryDir>(m_tempRoot + QStringLiteral("/brenva-upload-XXXXXX"));
    if (!m_tempDir->isValid()) {
        setStatus(tr("Can not create the file to transfer"));
        m_state = Idle;
        return false;
    }
    TransferFileOptions o;
    o.codec = codec;
    o.bitRate = m_bitRate;
    o.bwf = m_bwfOn;
    o.reporter = m_reporter_;
    o.description = m_descriptionText;
    o.country = m_country_;
    o.organisation = m_organisation_;
    setStatus(tr("Creating the file: ") + m_fileText);
    m_transfer = m_source.make(o, m_tempDir->path(), m_fileText, [this](qint64 position, qint64 total) {
        m_progress->setRange(0, int(std::min<qint64>(total, INT_MAX)));
        m_progress->setValue(int(std::min<qint64>(position, INT_MAX)));
        QCoreApplication::processEvents();
        return m_state == Converting;
    });
    if (m_transfer.stopped)
        return true; // the caller sees the idle state
    if (!m_transfer.ok) {
        setStatus(tr(m_transfer.error.toUtf8().constData()));
        m_state = Idle;
        return false;
    }
    setStatus(tr("Creating the file: ") + m_transfer.remoteName);
    return true;
}

void Upload::StartTransfer()
{
    m_progress->setRange(0, 100);
    m_progress->setValue(0);
    if (!m_target.valid()) {
        setStatus(tr(m_target.error.toUtf8().constData()));
        finished();
        return;
    }
    UploadRequest r;
    r.target = m_target;
    r.user = m_user;
    r.password = m_password;
    r.localFile = m_transfer.path;
    r.knownHostsFile = m_knownHosts;
    r.connectTimeoutMs = m_connectMs;
    r.idleTimeoutMs = m_idleMs;
    m_job = std::make_unique<FileUpload>();
    connect(m_job.get(), &FileUpload::progress, this, [this](int percent) {
        if (m_state == SendingAudio || m_state == SendingVideo) {
            setStatus(tr("Uploading: ") + m_target.remoteName);
            m_progress->setValue(percent);
        }
    });
    m_job->start(r);
    m_exit->setText(tr("Hide"));
    m_poll->start();
}

void Upload::ckupdate()
{
    if (!m_job || m_job->status() == FileUpload::Status::Running)
        return;
    m_poll->stop();
    const std::unique_ptr<FileUpload> job = std::move(m_job);
    const QString detail = job->error();
    switch (job->status()) {
    case FileUpload::Status::Completed:
        setStatus(tr("Upload ready: ") + m_target.remoteName);
        m_progress->setValue(m_progress->maximum());
        if (!m_target.remoteName.endsWith(QLatin1String(".mp4")) && !m_source.companionVideo().isEmpty()) {
            sendVideo();
            return;
        }
        break;
    case FileUpload::Status::Cancelled:
        setStatus(tr("FTP cancelled"));
        break;
    default: {
        QString text;
        switch (job->failure()) {
        case FileUpload::Failure::Connect:
            text = tr("Can not connect");
            break;
        case FileUpload::Failure::Login:
            text = tr("Can not log in");
            break;
        case FileUpload::Failure::Server:
            // Its disk may be full: the server's own words follow where it gave any.
            text = tr("The server did not take the file");
            break;
        case FileUpload::Failure::Folder:
            text = tr("Can not change to directory ") + m_target.folder();
            break;
        default:
            text = tr("FTP error");
        }
        setStatus(detail.isEmpty() ? text : text + QLatin1Char('\n') + detail);
    }
    }
    finished();
}

void Upload::sendVideo()
{
    const QString audioName = m_target.remoteName;
    removeTransferFile();
    if (!CreateTransferFile(3) || m_state == Idle) {
        setStatus(m_transfer.stopped ? tr("Stopped") : tr("Error creating Video Audio part"));
        finished();
        return;
    }
    const QString aac = m_transfer.path;
    const QString name = audioName.section(QLatin1Char('.'), 0, 0) + QStringLiteral(".mp4");
    const QString output = m_tempDir->path() + QLatin1Char('/') + name;
    Mp4File mp4;
    mp4.setCutRange(m_transfer.videoStartMs, m_transfer.videoEndMs);
    const bool built = mp4.buildFromH264(output, m_source.companionVideo(), aac);
    QFile::remove(aac);
    QFile check(output);
    if (built && check.open(QIODevice::ReadOnly)) {
        check.close();
        m_state = SendingVideo;
        m_transfer.path = output;
        m_transfer.remoteName = name;
        m_target = makeUploadTarget(m_address, m_directory, name);
        StartTransfer();
        return;
    }
    setStatus(tr("FTP error: Cannot create/open the video file"));
    finished();
}

void Upload::finished()
{
    m_state = Idle;
    m_exit->setText(tr("Done"));
    m_stop->setEnabled(false);
    m_send->setEnabled(true);
    removeTransferFile();
}

void Upload::removeTransferFile()
{
    if (!m_transfer.path.isEmpty())
        QFile::remove(m_transfer.path);
    m_transfer.path.clear();
    m_tempDir.reset();
}

void Upload::on_Stop_clicked()
{
    if (m_state == Converting)
        m_state = Idle;
    if (m_job)
        m_job->cancel();
}

void Upload::dataTransferProgress(qint64 done, qint64)
{
    m_progress->setValue(int(std::min<qint64>(done, INT_MAX)));
}
