#pragma once
// The quality eye: the connection's quality over time as a polar plot. The angle is the
// connection time within the chosen full-circle period, the distance from the centre grows
// with the quality, and a turning pointer marks the newest sample.

#include <QFont>
#include <QImage>
#include <QList>
#include <QWidget>

class CLiveLib;
class QAction;
class QMenu;

class QualityWidget : public QWidget
{
    Q_OBJECT
public:
    explicit QualityWidget(QWidget* parent = nullptr);

    void setLib(CLiveLib* lib) { m_lib = lib; }
    void addSample(int value, int fullScale);
    void reset();
    void loadPeriod();
    void retranslate();
    void applyPeriod(int periodMs);

    struct Sample {
        int value;
        qint64 time; // [ms] of connection time
    };
    const QList<Sample>& samples() const { return m_samples; }
    int period() const { return m_period; }
    int sampleInterval() const { return m_sampleInterval; }
    const QString& periodLabel() const { return m_periodLabel; }
    int maxValue() const { return m_maxValue; }
    QMenu* menu();

public slots:
    void selectPeriod(QAction* action);
    void on_customContextMenuRequested(QPoint pos);

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    CLiveLib* m_lib = nullptr;
    int m_maxValue = 0;
    qint64 m_nextSampleTime = 0;
    int m_period = 720000;
    int m_sampleInterval = 1000;
    QString m_periodLabel;
    QList<Sample> m_samples; // newest first
    QFont m_labelFont;
    QImage m_scaleImage, m_pointerImage;
    QMenu* m_menu = nullptr;
    QAction* m_title = nullptr;
};
