#pragma once

#include <QFrame>

namespace zelkor {

// A frame outside any layout that keeps covering its parent widget whatever size it takes.
class CoverFrame : public QFrame {
    Q_OBJECT
public:
    explicit CoverFrame(QWidget *parent);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
};

} // namespace zelkor
