#include "app/livewindow.h"

#include "controller/clivelib.h"
#include "engine/station.h"

#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>

namespace
{

// Shows the current station and the last call state, until the live window's own class lands.
class LiveStatusPage final : public LiveWindow
{
public:
    LiveStatusPage(QWidget* parent, CLiveLib* lib)
        : m_lib(lib)
        , m_page(new QWidget(parent))
    {
        m_page->setObjectName(QStringLiteral("LiveStatusPage"));
        m_page->setContextMenuPolicy(Qt::ActionsContextMenu);
        auto* layout = new QVBoxLayout(m_page);
        m_station = new QLabel(m_page);
        m_state = new QLabel(m_page);
        for (QLabel* l : { m_station, m_state }) {
            l->setTextFormat(Qt::PlainText); // station names and call texts come from outside
            l->setAlignment(Qt::AlignCenter);
            l->setStyleSheet(QStringLiteral("color: #e0e0e0;"));
            layout->addWidget(l);
        }
        QFont f = m_station->font();
        f.setPixelSize(22);
        f.setBold(true);
        m_station->setFont(f);
        m_state->setText(QObject::tr("Not connected"));
    }

    QWidget* widget() override { return m_page; }
    void UpdateCall(const QString& text, int) override
    {
        if (!text.isEmpty())
            m_state->setText(text);
    }
    void NewProfile(StationProfile* station, int) override
    {
        if (station)
            m_station->setText(QString::fromUtf8(station->name));
    }
    void StartLevelMeter(bool) override { }
    bool ConfirmStopApplication() override { return true; }
    void AutoConnectOnStart() override { }
    bool on_MicAndCue(bool on) override
    {
        if (!m_lib)
            return false;
        // The microphone brings the engine and the audio up; the cue routes it to the output.
        if (on && !m_lib->micOn() && !m_lib->SetMicOn(true).isEmpty())
            return false;
        m_lib->SetCue(on);
        return m_lib->IsCueOn() == on;
    }
    void setSipDefaults(const QString&, const QString&) override { }
    void setRecordFolder(const QString&) override { }
    void setShowClock(bool) override { }
    void setButtonGuard(bool) override { }
    void setPhoneUiOption(bool) override { }

private:
    CLiveLib* m_lib;
    QWidget* m_page;
    QLabel* m_station;
    QLabel* m_state;
};

} // namespace

std::unique_ptr<LiveWindow> createLiveWindow(QWidget* parent, CLiveLib* lib)
{
    return std::make_unique<LiveStatusPage>(parent, lib);
}
