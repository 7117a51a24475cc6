#pragma once
// The live window's bar-graph meter: what is sent (top group) and what is received (bottom
// group), one segmented bar per channel with peak and clip markers, a dB scale between the
// groups and an optional link-quality gauge. Its 30 ms tick is also the program's level and
// statistics tick: it pulls levels and link statistics from the controller and hands the level
// maxima back for the manager status.

#include "controller/clivelib_status.h"

#include <QColor>
#include <QFont>
#include <QRect>
#include <QWidget>

#include <array>

class CLiveLib;
class QTimer;

class LevelMeter : public QWidget
{
    Q_OBJECT
public:
    explicit LevelMeter(QWidget* parent = nullptr);

    void setLib(CLiveLib* lib) { m_lib = lib; }
    void StartLevelMeter(bool on);
    bool running() const;

    static constexpr int kSegments = 60;
    static constexpr int kRows = 8;

    struct Group {
        int channels = 2;
        std::array<int, kRows> bar {}; // lit segments 0..60
        std::array<int, kRows> marker {}; // peak-marker segment 0..60
        std::array<int, kRows> hold {}; // largest bar since taken; 80 marks a clip
        std::array<bool, kRows> clip {};
        int gauge = 0; // 0..5
        int top = 0; // [px], from the last paint
    };
    const Group& sendGroup() const { return m_groups[0]; }
    const Group& receiveGroup() const { return m_groups[1]; }
    // One tick's values (what myTimer takes from the controller); returns whether a full
    // repaint is due.
    bool applyLevels(
        const MeterValueRecord& send, const MeterValueRecord& receive, const int32_t* stat1, const int32_t* stat2);
    // The averages and gauges handed to the controller by the last tick.
    struct RemoteValues {
        int receiveMean = 0, sendMean = 0, receiveGauge = 0, sendGauge = 0;
    };
    RemoteValues remoteValues() const;
    void setShowQuality(bool on) { m_showQuality = on; }

signals:
    void TestLED();
    // Edges only: audio started or stopped flowing (keeps the display awake meanwhile).
    void audioRunning(bool on);

public slots:
    void myTimer();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void layoutRows(int sendCount, int receiveCount);
    void paintGroup(QPainter& p, const Group& g, bool send);

    CLiveLib* m_lib = nullptr;
    QTimer* m_timer = nullptr;
    std::array<Group, 2> m_groups;
    bool m_audio = false;
    bool m_showQuality = false;
    int m_fullRepaint = 4;
    // layout
    int m_c = 2, m_barHeight = 0, m_step = 1, m_segWidth = 1, m_gaugeWidth = 0, m_gaugeX = 0;
    int m_lastW = -1, m_lastH = -1;
    QFont m_scaleFont;
    // per group: kRows rows x (kSegments + 2) segment rectangles, computed per layout
    std::array<std::array<std::array<QRect, kSegments + 2>, kRows>, 2> m_rects;
    std::array<int, 2> m_rowHeight {};
};
