/*
 * Holds the editor's shortcuts as an ordered table and looks up the command for a key press. The
 * lookup compares the key, then checks that the row's required modifiers are all held and its
 * forbidden ones are not, and stops at the first row that fits. Row order is therefore part of the
 * behaviour, not just layout.
 */
#include "controller/keymap.h"

namespace zelkor {

namespace {

// In the required column this demands nothing; in the forbidden column it rules nothing out.
constexpr Qt::KeyboardModifiers kNone = Qt::NoModifier;
constexpr Qt::KeyboardModifiers kCtrl = Qt::ControlModifier;
constexpr Qt::KeyboardModifiers kShift = Qt::ShiftModifier;
constexpr Qt::KeyboardModifiers kCtrlShift = Qt::ControlModifier | Qt::ShiftModifier;
constexpr Qt::KeyboardModifiers kCtrlAlt = Qt::ControlModifier | Qt::AltModifier;
constexpr Qt::KeyboardModifiers kAlt = Qt::AltModifier;
constexpr Qt::KeyboardModifiers kAltShift = Qt::AltModifier | Qt::ShiftModifier;
// Alt counts only where a row asks for it: rows that name neither it nor forbid it match
// with or without Alt held.
constexpr Qt::KeyboardModifiers kCounted = Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier;

// First match wins, so a row with more required modifiers comes before the looser one.
const QList<KeyBinding> kEditorKeys = {
    {Qt::Key_Space, kNone, kNone, "togglePlay"},
    {Qt::Key_Plus, kNone, kNone, "zoomIn"},
    {Qt::Key_Equal, kNone, kNone, "zoomIn"},
    {Qt::Key_Minus, kNone, kNone, "zoomOut"},
    {Qt::Key_0, kCtrl, kNone, "resetZoom"},
    {Qt::Key_B, kCtrl, kNone, "split"},
    {Qt::Key_C, kCtrl, kNone, "copy"},
    {Qt::Key_X, kCtrl, kNone, "cut"},
    {Qt::Key_V, kCtrl, kNone, "paste"},
    {Qt::Key_S, kNone, kCtrl, "split"},
    {Qt::Key_S, kCtrlShift, kNone, "toggleLink"},
    {Qt::Key_S, kCtrl, kShift, "save"},
    {Qt::Key_Y, kCtrl, kNone, "redo"},
    {Qt::Key_Z, kCtrlAlt, kNone, "revertAgentChange"},
    {Qt::Key_Z, kCtrl, kNone, "undo"},
    {Qt::Key_Z, kShift, kCtrl, "zoomToFit"},
    {Qt::Key_Backspace, kNone, kShift, "delete"},
    {Qt::Key_Delete, kShift, kNone, "rippleDelete"},
    {Qt::Key_Delete, kNone, kNone, "delete"},
    {Qt::Key_A, kCtrl, kNone, "selectAll"},
    {Qt::Key_Escape, kNone, kNone, "escape"},
    {Qt::Key_N, kNone, kCtrl, "toggleSnap"},
    {Qt::Key_M, kNone, kCtrl, "addMarker"},
    {Qt::Key_Home, kNone, kNone, "seekStart"},
    {Qt::Key_End, kNone, kNone, "seekEnd"},
    {Qt::Key_Left, kAltShift, kNone, "nudgeBackLong"},
    {Qt::Key_Left, kAlt, kNone, "nudgeBack"},
    {Qt::Key_Right, kAltShift, kNone, "nudgeForwardLong"},
    {Qt::Key_Right, kAlt, kNone, "nudgeForward"},
    {Qt::Key_Left, kShift, kNone, "stepBackLong"},
    {Qt::Key_Left, kNone, kNone, "stepBack"},
    {Qt::Key_Right, kShift, kNone, "stepForwardLong"},
    {Qt::Key_Right, kNone, kNone, "stepForward"},
    {Qt::Key_PageUp, kNone, kNone, "pageBack"},
    {Qt::Key_PageDown, kNone, kNone, "pageForward"},
    {Qt::Key_Up, kCtrl, kNone, "previousMarker"},
    {Qt::Key_Down, kCtrl, kNone, "nextMarker"},
    {Qt::Key_Up, kNone, kNone, "previousCut"},
    {Qt::Key_Down, kNone, kNone, "nextCut"},
    {Qt::Key_J, kNone, kCtrl, "playBackward"},
    {Qt::Key_K, kNone, kCtrl, "pausePlayback"},
    {Qt::Key_L, kNone, kCtrl, "playForward"},
};

} // namespace

// The table is built during static initialization, so a KeyMap must not be created by another
// source file's static initializer, which could run before the table exists.
KeyMap::KeyMap() : m_rows(kEditorKeys) {}

std::optional<QString> KeyMap::commandFor(int key, Qt::KeyboardModifiers modifiers) const
{
    // Drops modifiers such as the keypad flag, so they cannot affect the match.
    const Qt::KeyboardModifiers held = modifiers & kCounted;
    for (const KeyBinding &row : m_rows) {
        // Extra modifiers that a row does not forbid still match. Ctrl+Alt+Z fits both the
        // "revertAgentChange" and the "undo" row and gets the first because it stands higher;
        // Ctrl+Z lacks Alt, fails that row and reaches "undo".
        if (row.key == key && (held & row.required) == row.required && !(held & row.forbidden))
            return row.command;
    }
    return std::nullopt;
}

} // namespace zelkor
