/*
 * Fits the frame to its parent at once, then again on each parent resize seen through an event
 * filter; the parent must not be null.
 */
#include "app/coverframe.h"

#include <QEvent>

namespace zelkor {

CoverFrame::CoverFrame(QWidget *parent)
    : QFrame(parent)
{
    setGeometry(parent->rect());
    parent->installEventFilter(this);
}

bool CoverFrame::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        setGeometry(parentWidget()->rect());
    return QFrame::eventFilter(watched, event);
}

} // namespace zelkor
