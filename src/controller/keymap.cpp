/*
 * Holds the editor's shortcut table and looks commands up in it. A lookup reduces the held
 * modifiers to Ctrl and Shift, then walks the rows in order until one has the right key, all its
 * required modifiers and none of its forbidden ones. Nothing is executed here: the caller gets a
 * command value, and editorCommandName turns such a value into a fixed text name.
 */
#include "controller/keymap.h"

namespace zelkor {

namespace {

constexpr Qt::KeyboardModifiers kNone = Qt::NoModifier;
constexpr Qt::KeyboardModifiers kCtrl = Qt::ControlModifier;
constexpr Qt::KeyboardModifiers kShift = Qt::ShiftModifier;
constexpr Qt::KeyboardModifiers kCtrlShift = Qt::ControlModifier | Qt::ShiftModifier;

using C = EditorCommand;

// First match wins, so a row with more required modifiers comes before the looser one.
const QList<KeyBinding> kEditorKeys = {
    {Qt::Key_Space, kNone, kNone, C::TogglePlay},
    {Qt::Key_Plus, kNone, kNone, C::ZoomIn},
    {Qt::Key_Equal, kNone, kNone, C::ZoomIn},
    {Qt::Key_Minus, kNone, kNone, C::ZoomOut},
    {Qt::Key_0, kCtrl, kNone, C::ResetZoom},
    {Qt::Key_B, kCtrl, kNone, C::Split},
    {Qt::Key_C, kCtrl, kNone, C::Copy},
    {Qt::Key_X, kCtrl, kNone, C::Cut},
    {Qt::Key_V, kCtrl, kNone, C::Paste},
    {Qt::Key_S, kNone, kCtrl, C::Split},
    {Qt::Key_S, kCtrlShift, kNone, C::ToggleLink},
    {Qt::Key_S, kCtrl, kShift, C::Save},
    {Qt::Key_Y, kCtrl, kNone, C::Redo},
    {Qt::Key_Z, kCtrl, kNone, C::Undo},
    {Qt::Key_Z, kShift, kCtrl, C::ZoomToFit},
    {Qt::Key_Backspace, kNone, kShift, C::Delete},
    {Qt::Key_Delete, kShift, kNone, C::RippleDelete},
    {Qt::Key_Delete, kNone, kNone, C::Delete},
    {Qt::Key_Home, kNone, kNone, C::SeekStart},
    {Qt::Key_End, kNone, kNone, C::SeekEnd},
    {Qt::Key_Left, kShift, kNone, C::StepBackLong},
    {Qt::Key_Left, kNone, kNone, C::StepBack},
    {Qt::Key_Right, kShift, kNone, C::StepForwardLong},
    {Qt::Key_Right, kNone, kNone, C::StepForward},
    {Qt::Key_PageUp, kNone, kNone, C::PageBack},
    {Qt::Key_PageDown, kNone, kNone, C::PageForward},
    {Qt::Key_Up, kNone, kNone, C::PreviousCut},
    {Qt::Key_Down, kNone, kNone, C::NextCut},
};

} // namespace

// kEditorKeys is built during static initialization, so a KeyMap must not be created by a global
// object of another source file, which could run before the table exists.
KeyMap::KeyMap() : m_rows(kEditorKeys) {}

std::optional<EditorCommand> KeyMap::commandFor(int key, Qt::KeyboardModifiers modifiers) const
{
    // Without this mask, flags such as KeypadModifier would stay in the comparison; with it, plus
    // on the numeric keypad zooms in like the main one.
    const Qt::KeyboardModifiers held = modifiers & kCtrlShift;
    for (const KeyBinding &row : m_rows) {
        // Ctrl+S shows all three tests: the first S row forbids Ctrl, the second also requires
        // Shift, and the third matches and gives Save. With Shift held as well, the second row
        // matches first and gives ToggleLink. A modifier that is neither required nor forbidden is
        // ignored, so Ctrl+Shift+C still copies.
        if (row.key == key && (held & row.required) == row.required && !(held & row.forbidden))
            return row.command;
    }
    // Also reached when the key has rows but none accepts the modifiers, such as Z without Ctrl or
    // Shift.
    return std::nullopt;
}

const char *editorCommandName(EditorCommand command)
{
    // There is no default case, so compilers that check enum switches can warn when a new command
    // has no name yet.
    switch (command) {
    case C::TogglePlay: return "togglePlay";
    case C::ZoomIn: return "zoomIn";
    case C::ZoomOut: return "zoomOut";
    case C::ResetZoom: return "resetZoom";
    case C::ZoomToFit: return "zoomToFit";
    case C::Split: return "split";
    case C::Copy: return "copy";
    case C::Cut: return "cut";
    case C::Paste: return "paste";
    case C::Save: return "save";
    case C::ToggleLink: return "toggleLink";
    case C::Undo: return "undo";
    case C::Redo: return "redo";
    case C::Delete: return "delete";
    case C::RippleDelete: return "rippleDelete";
    case C::SeekStart: return "seekStart";
    case C::SeekEnd: return "seekEnd";
    case C::StepBack: return "stepBack";
    case C::StepBackLong: return "stepBackLong";
    case C::StepForward: return "stepForward";
    case C::StepForwardLong: return "stepForwardLong";
    case C::PageBack: return "pageBack";
    case C::PageForward: return "pageForward";
    case C::PreviousCut: return "previousCut";
    case C::NextCut: return "nextCut";
    }
    // Reached only by a value that is none of the enumerators; callers still get a valid, empty
    // string.
    return "";
}

} // namespace zelkor
