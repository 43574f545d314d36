/*
 * Offers key presses to the command controller before the watched object handles them, and stands
 * aside while a text field has the focus so that typing stays typing.
 */
#include "controller/keyfilter.h"

#include "controller/commandcontroller.h"

#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>

namespace zelkor {

KeyFilter::KeyFilter(CommandController *commands, QObject *parent)
    : QObject(parent), m_commands(commands)
{
}

bool KeyFilter::isTextField(const QWidget *widget)
{
    if (!widget)
        return false;
    if (qobject_cast<const QLineEdit *>(widget) || qobject_cast<const QTextEdit *>(widget)
        || qobject_cast<const QPlainTextEdit *>(widget))
        return true;
    // A combo box that is not editable takes no text, so shortcuts keep working while it has the
    // focus.
    const auto *combo = qobject_cast<const QComboBox *>(widget);
    return combo && combo->isEditable();
}

bool KeyFilter::eventFilter(QObject *watched, QEvent *event)
{
    // The type test comes first because it makes the cast to QKeyEvent valid. Returning true
    // consumes the press; a key the controller declines goes on to its normal target.
    if (event->type() == QEvent::KeyPress && !isTextField(QApplication::focusWidget())
        && m_commands->keyFilter(static_cast<QKeyEvent *>(event)))
        return true;
    return QObject::eventFilter(watched, event);
}

} // namespace zelkor
