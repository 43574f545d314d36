#pragma once

#include <QList>
#include <QString>
#include <Qt>

#include <optional>

namespace zelkor {

// One row of the key map: the key, the modifiers that must be held and those that must not,
// and the id of the command (in the command registry; its owner performs it). Ctrl and Shift
// count; Alt counts only in the rows that require it; other modifiers never change a match.
struct KeyBinding {
    Qt::Key key;
    Qt::KeyboardModifiers required;
    Qt::KeyboardModifiers forbidden;
    QString command;
};

class KeyMap {
public:
    // The editor's map.
    KeyMap();

    // The command of the first row that matches; no value means the key is passed on.
    std::optional<QString> commandFor(int key, Qt::KeyboardModifiers modifiers) const;
    const QList<KeyBinding> &rows() const { return m_rows; }

private:
    QList<KeyBinding> m_rows;
};

} // namespace zelkor
