#pragma once

#include "controller/keymap.h"

#include <QObject>
#include <QSet>

class QWidget;

namespace zelkor {

class CommandRegistry;

// Installed on the application: every key press of every window, dialogs included, reaches the
// editor's key map first, except while the focus is in a text field. A key of the map is
// consumed, even when its command is disabled or finds nothing to do.
class KeyFilter : public QObject {
    Q_OBJECT
public:
    explicit KeyFilter(CommandRegistry *commands, QObject *parent = nullptr);

    const KeyMap &keyMap() const { return m_keys; }
    // Whether a key of the map is held down now (pressed outside a text field, not released
    // since, and the application still active).
    bool isHeld(int key) const { return m_held.contains(key); }

    // Line edits, text edits, plain-text edits (and their subclasses) and editable combo boxes.
    static bool isTextField(const QWidget *widget);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    CommandRegistry *m_commands;
    KeyMap m_keys;
    QSet<int> m_held;
};

} // namespace zelkor
