#pragma once

#include <QList>
#include <Qt>

#include <optional>

namespace zelkor {

// Everything a key of the editor can start. Each command is performed by the controller that
// owns it; the key map only names it.
enum class EditorCommand {
    TogglePlay,
    ZoomIn,
    ZoomOut,
    ResetZoom,
    ZoomToFit,
    Split,
    Copy,
    Cut,
    Paste,
    Save,
    ToggleLink,
    Undo,
    Redo,
    Delete,
    RippleDelete,
    SeekStart,
    SeekEnd,
    StepBack,
    StepBackLong,
    StepForward,
    StepForwardLong,
    PageBack,
    PageForward,
    PreviousCut,
    NextCut,
};

// One row of the key map: the key, the modifiers that must be held and those that must not,
// and the command. Only Ctrl and Shift count; other modifiers never change a match.
struct KeyBinding {
    Qt::Key key;
    Qt::KeyboardModifiers required;
    Qt::KeyboardModifiers forbidden;
    EditorCommand command;
};

class KeyMap {
public:
    // The editor's map.
    KeyMap();

    // The command of the first row that matches; no value means the key is passed on.
    std::optional<EditorCommand> commandFor(int key, Qt::KeyboardModifiers modifiers) const;
    const QList<KeyBinding> &rows() const { return m_rows; }

private:
    QList<KeyBinding> m_rows;
};

const char *editorCommandName(EditorCommand command);

} // namespace zelkor
