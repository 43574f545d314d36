/*
 * Watches key events ahead of their receivers, turns presses found in the key map into registry
 * commands and remembers which of those keys are down. Presses that match no row travel on as
 * usual.
 */
#include "controller/keyfilter.h"

#include "controller/commandregistry.h"

#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>

namespace zelkor {

KeyFilter::KeyFilter(CommandRegistry *commands, QObject *parent)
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
    const auto *combo = qobject_cast<const QComboBox *>(widget);
    return combo && combo->isEditable();
}

bool KeyFilter::eventFilter(QObject *watched, QEvent *event)
{
    // Releases are handled before the focus and dialog checks, so a key pressed in the editor and
    // let go in a text field or dialog does not stay held.
    if (event->type() == QEvent::KeyRelease) {
        const auto *key = static_cast<QKeyEvent *>(event);
        // Auto-repeat can deliver releases while the key is physically down; those must not end
        // the hold.
        if (!key->isAutoRepeat())
            m_held.remove(key->key());
    } else if (event->type() == QEvent::ApplicationDeactivate) {
        m_held.clear();  // a key let go of in another application is never seen released
    }
    // A modal dialog answers its own keys (Escape closes it, Space presses its button).
    if (event->type() == QEvent::KeyPress && !isTextField(QApplication::focusWidget())
        && !QApplication::activeModalWidget()) {
        const auto *key = static_cast<QKeyEvent *>(event);
        if (const std::optional<QString> command = m_keys.commandFor(key->key(), key->modifiers())) {
            // Recorded before the trigger, so isHeld already answers true while the command runs.
            m_held.insert(key->key());
            m_commands->trigger(*command);
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}

} // namespace zelkor
