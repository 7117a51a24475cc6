#include "app/media/import/importfile.h"

#include "app/services/xplatform.h"
#include "controller/clivelib.h"

#include <QCloseEvent>
#include <QFontMetrics>
#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QVBoxLayout>

namespace
{

ImportFile::Runner g_runner;

QSettings* settings()
{
    return xplatform::instance().settings();
}

} // namespace

void ImportFile::setRunner(Runner runner)
{
    g_runner = std::move(runner);
}

ImportFile::ImportFile(CLiveLib* lib, QWidget* parent)
    : QDialog(parent)
    , m_lib(lib)
{
    setObjectName(QStringLiteral("ImportFile"));
    resize(356, 462);
    auto* outer = new QVBoxLayout(this);
    outer->setObjectName(QStringLiteral("verticalLayout"));
    m_frame = new QFrame(this);
    m_frame->setObjectName(QStringLiteral("frame"));
    m_frame->setFrameShape(QFrame::StyledPanel);
    m_frame->setFrameShadow(QFrame::Raised);
    m_frame->setMidLineWidth(1);
    m_frame->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    outer->addWidget(m_frame);
    auto* v = new QVBoxLayout(m_frame);
    v->setObjectName(QStringLiteral("verticalLayout_2"));
    m_labelFilename = new QLabel(m_frame);
    m_labelFilename->setObjectName(QStringLiteral("labelFilename"));
    QFont bold = m_labelFilename->font();
    bold.setWeight(QFont::Bold);
    m_labelFilename->setFont(bold);
    m_labelFilename->setAlignment(Qt::AlignCenter);
    m_labelFilename->setWordWrap(true);
    v->addWidget(m_labelFilename);
    m_label = new QLabel(m_frame);
    m_label->setObjectName(QStringLiteral("label"));
    m_label->setAlignment(Qt::AlignCenter);
    v->addWidget(m_label);
    m_progressBar = new QProgressBar(m_frame);
    m_progressBar->setObjectName(QStringLiteral("progressBar"));
    m_progressBar->setRange(0, 100);
    m_progressBar->hide();
    v->addWidget(m_progressBar);
    const auto button = [&](const char* name) {
        auto* b = new QPushButton(m_frame);
        b->setObjectName(QString::fromLatin1(name));
        v->addWidget(b);
        return b;
    };
    m_pushButtonPlayEdit = button("pushButton_PLAYEDIT");
    m_pushButtonStory = button("pushButton_STORY");
    m_pushButtonNotes = button("pushButton_Notes");
    m_pushButtonWebView = button("pushButton_WebView");
    m_cancel = button("Cancel");
    m_cancel->setAutoDefault(false);
    connect(m_pushButtonPlayEdit, &QPushButton::clicked, this, &ImportFile::on_pushButton_PLAYEDIT_clicked);
    connect(m_pushButtonStory, &QPushButton::clicked, this, &ImportFile::on_pushButton_STORY_clicked);
    connect(m_pushButtonNotes, &QPushButton::clicked, this, &ImportFile::on_pushButton_Notes_clicked);
    connect(m_pushButtonWebView, &QPushButton::clicked, this, &ImportFile::on_pushButton_WebView_clicked);
    connect(m_cancel, &QPushButton::clicked, this, &ImportFile::on_Cancel_clicked);
    retranslate();

    QRect fallback = rect();
    if (QWidget* p = parentWidget())
        fallback.moveCenter(p->geometry().center());
    m_windowRect = fallback;
    if (QSettings* s = settings())
        m_windowRect = s->value(QStringLiteral("Geometry/ImportFile"), fallback).toRect();
    if (m_windowRect.top() < 20)
        m_windowRect.setTop(20);

    setSizeGripEnabled(true);
    m_pushButtonStory->hide();
    grabGesture(Qt::TapAndHoldGesture);
}

void ImportFile::retranslate()
{
    m_pushButtonPlayEdit->setText(tr("Import to Recordings"));
    m_pushButtonStory->setText(tr("Import for FT"));
    m_pushButtonNotes->setText(tr("Replace text in Notes"));
    m_pushButtonWebView->setText(tr("Load page in Web Control"));
    m_cancel->setText(tr("Cancel"));
}

int ImportFile::Choose(const QString& path, const QString& folder, bool allowFt)
{
    m_file = QFileInfo(path);
    resultPath = folder;
    keptAs.clear();
    m_labelFilename->setText(m_file.fileName());
    static const QStringList audio = { QStringLiteral("wav"), QStringLiteral("mus"), QStringLiteral("mp2"),
        QStringLiteral("mp3"), QStringLiteral("bwf") };
    m_audio = audio.contains(m_file.suffix().toLower());
    setWindowTitle(m_audio ? tr("Audio file import") : tr("File import"));
    m_progressBar->hide();
    m_pushButtonPlayEdit->setVisible(m_audio);
    m_pushButtonStory->setVisible(allowFt);
    m_pushButtonNotes->hide();
    m_pushButtonWebView->hide();
    m_cancel->show();
    const bool any = !m_pushButtonPlayEdit->isHidden() || !m_pushButtonStory->isHidden();
    m_label->setText(any ? tr("What do you want to do ?") : tr("File format is not supported"));
    return g_runner ? g_runner(*this) : exec();
}

void ImportFile::on_pushButton_PLAYEDIT_clicked()
{
    m_progressBar->show();
    m_progressBar->reset();
    if (m_lib) {
        const QMetaObject::Connection c
            = connect(m_lib, &CLiveLib::convertProgress, m_progressBar, &QProgressBar::setValue);
        resultPath = m_lib->ImportToRecordings(m_file.absoluteFilePath(), &keptAs);
        disconnect(c);
    }
    done(1);
}

void ImportFile::on_pushButton_STORY_clicked()
{
    resultPath = m_file.absoluteFilePath();
    done(2);
}

void ImportFile::on_pushButton_Notes_clicked()
{
    done(3);
}

void ImportFile::on_pushButton_WebView_clicked()
{
    done(4);
}

void ImportFile::on_Cancel_clicked()
{
    resultPath.clear();
    done(0);
}

void ImportFile::showEvent(QShowEvent* event)
{
    QRect r = m_windowRect;
    if (!QGuiApplication::screenAt(r.center()))
        if (QScreen* screen = QGuiApplication::primaryScreen()) {
            const QRect area = screen->availableGeometry();
            r.setSize(r.size().boundedTo(area.size()));
            r.moveCenter(area.center());
        }
    setGeometry(r);
    QDialog::showEvent(event);
    fitLabelFont(m_labelFilename);
}

void ImportFile::fitLabelFont(QLabel* label)
{
    if (!label || label->text().isEmpty() || label->isHidden())
        return;
    if (!label->styleSheet().isEmpty())
        label->setStyleSheet(QString());
    const QFont font = label->font();
    const int w = QFontMetrics(font).horizontalAdvance(label->text());
    const int L = label->width();
    if (w <= L || w <= 0)
        return;
    const int ratio = L * 256 / w;
    const int size = std::max(7, font.pixelSize() * ratio / 256);
    if (size < font.pixelSize())
        label->setStyleSheet(QStringLiteral("QLabel{font: normal %1px; } ").arg(size));
}

void ImportFile::closeEvent(QCloseEvent* event)
{
    m_windowRect = geometry();
    if (QSettings* s = settings())
        s->setValue(QStringLiteral("Geometry/ImportFile"), m_windowRect);
    QDialog::closeEvent(event);
}
