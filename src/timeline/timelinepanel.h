#pragma once

#include <QWidget>

class QScrollBar;

namespace zelkor {

class TimelineCanvas;

// The canvas with its scroll bars: a time bar under it and, when the rows are taller than the
// canvas, a row bar beside it. The bars and the canvas's own scrolling (wheel, pan, zoom,
// playhead following) always show the same position.
class TimelinePanel : public QWidget {
    Q_OBJECT
public:
    explicit TimelinePanel(QWidget *parent = nullptr);

    TimelineCanvas *canvas() const { return m_canvas; }
    QScrollBar *timeBar() const { return m_timeBar; }
    QScrollBar *rowBar() const { return m_rowBar; }

private:
    void syncBars();

    TimelineCanvas *m_canvas = nullptr;
    QScrollBar *m_timeBar = nullptr;
    QScrollBar *m_rowBar = nullptr;
    bool m_syncing = false;
};

} // namespace zelkor
