#pragma once
// The editor's waveform: the peak envelope of the items shown as a filled level curve on a dB
// scale, the play cursor, the play range (selection) as a tinted band and a preview of a level
// change inside it. It reads the items' level data and writes the range back into the shown
// item's first part. Positions are points of 20 ms. The items are the editor's, never owned:
// ShowItems again before they are freed or replaced.
// Threads: the GUI thread.

#include "media/editor/envelopepoints.h"

#include <QFrame>
#include <QList>
#include <QModelIndex>
#include <QPainterPath>
#include <QPoint>

class QTimer;

class Envelope : public QFrame
{
    Q_OBJECT
public:
    explicit Envelope(QWidget* parent = nullptr);

    void ShowItems(PlaylistItem* items, int count, int index);
    // The items' level data grew (the background scan): the curve again, all else kept.
    void UpdateLevels();
    void SetSelectedRows(const QModelIndexList& rows);
    void MoveEdge(int k);
    void JumpToMark(int d);
    void SetPlayPosition(qlonglong ms);
    void SetCursorMs(qlonglong ms);
    void SetStartAtCursor();
    void SetEndAtCursor();
    void Zoom(int d);
    void SetFirstVisible(int point);
    // The zoom and scroll position of before (a reload of the same file), fitted to its length.
    void SetView(int firstVisible, int visible);
    void ScrollToCursor();
    int PointAtX(int x) const;
    int XOfPoint(int p) const;

    // What the editor reads.
    int total() const { return m_points.total; }
    int cursor() const { return m_cursor; }
    int rangeStart() const { return m_points.rangeStart; }
    int rangeEnd() const { return m_points.rangeEnd; }
    int firstVisible() const { return m_firstVisible; }
    int visiblePoints() const { return m_visible; }
    bool hasItems() const { return m_items && m_count > 0 && m_points.shownCount > 0; }
    bool clipped() const { return m_clip; }
    double gain() const { return m_gain; }
    const QList<int>& selectedRows() const { return m_selectedRows; }
    const envelope::Points& points() const { return m_points; }

signals:
    void Clicked(qlonglong ms);
    void NewTime();
    void NewLength(qlonglong ms);
    void NewZoomDisplay(int x, int totalw, int displayw);

public slots:
    bool SetLevel(double db);
    Q_INVOKABLE void mousePressEvent(QMouseEvent* event) override;
    Q_INVOKABLE void mouseMoveEvent(QMouseEvent* event) override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    PlaylistItem* shownItem() const;
    int itemPoints() const;
    void startAt(int point);
    void endAt(int point);
    void writePart(bool start, int point);

    bool m_clip = false;
    double m_gain = 1.0;
    QPainterPath m_path;
    envelope::Points m_points;
    QPoint m_press;
    int m_cursor = 0;
    PlaylistItem* m_items = nullptr;
    int m_count = 0;
    int m_visible = 0; // [points] the width shows
    int m_firstVisible = 0;
    QList<int> m_selectedRows;
    QTimer* m_repaint = nullptr;
    bool m_dragArmed = false;
};
