/*
 * Keeps a timeline canvas and its two scroll bars on one position. The canvas holds that position:
 * when it signals a change, syncBars works out range, page and value from its state and sets both
 * bars. A bar moved by the user goes the other way, its value turned into seconds or a row offset
 * and handed to the canvas. The m_syncing flag keeps the first path from setting off the second.
 */
#include "timeline/timelinepanel.h"

#include "timeline/canvasscroll.h"
#include "timeline/timelinecanvas.h"

#include <QGridLayout>
#include <QScrollBar>

namespace zelkor {

namespace {

void applyRange(QScrollBar *bar, const ScrollRange &r)
{
    // The range goes first because QScrollBar clamps a value to its current range: 500 set while
    // the maximum is still 100 would become 100.
    bar->setRange(0, r.maximum);
    bar->setPageStep(std::max(r.page, 1));
    bar->setSingleStep(std::max(r.page / 6, 1));
    bar->setValue(r.value);
}

} // namespace

TimelinePanel::TimelinePanel(QWidget *parent)
    : QWidget(parent)
{
    m_canvas = new TimelineCanvas(this);
    m_canvas->setObjectName(QStringLiteral("canvas"));
    m_timeBar = new QScrollBar(Qt::Horizontal, this);
    m_timeBar->setObjectName(QStringLiteral("canvasTimeBar"));
    m_rowBar = new QScrollBar(Qt::Vertical, this);
    m_rowBar->setObjectName(QStringLiteral("canvasRowBar"));
    m_rowBar->hide();

    auto *grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(0);
    grid->addWidget(m_canvas, 0, 0);
    grid->addWidget(m_rowBar, 0, 1);
    grid->addWidget(m_timeBar, 1, 0);

    connect(m_canvas, &TimelineCanvas::viewChanged, this, &TimelinePanel::syncBars);
    connect(m_timeBar, &QScrollBar::valueChanged, this, [this](int value) {
        if (!m_syncing)
            m_canvas->setScrollSeconds(scrollSecondsForBar(m_canvas->view(), value));
    });
    connect(m_rowBar, &QScrollBar::valueChanged, this, [this](int value) {
        if (!m_syncing)
            m_canvas->setScrollY(scrollYForBar(value));
    });
    syncBars();
}

void TimelinePanel::syncBars()
{
    // Setting a bar from the canvas must not write a rounded position back into it.
    m_syncing = true;
    const CanvasState &state = m_canvas->state();
    applyRange(m_timeBar, horizontalRange(state, m_canvas->width()));
    const ScrollRange rows = verticalRange(state, m_canvas->height());
    applyRange(m_rowBar, rows);
    m_rowBar->setVisible(rows.needed);
    m_syncing = false;
}

} // namespace zelkor
