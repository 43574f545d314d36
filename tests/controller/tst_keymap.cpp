/*
 * Checks which command the key map gives for a key with its modifiers, and which combinations it
 * passes on. A table of key, modifiers and expected command feeds one lookup test, run once per
 * row. A second test walks the map's own rows and looks each one up by its own key and required
 * modifiers, so it also covers bindings that the table leaves out.
 */
#include "controller/keymap.h"

#include <QTest>

using namespace zelkor;

// Qt Test pairs command_data() with command() by name, so renaming one without the other would
// leave the lookup test without its rows.
class TestKeyMap : public QObject {
    Q_OBJECT
private slots:
    void command_data();
    void command();
    void everyRowIsReachable();
};

void TestKeyMap::command_data()
{
    // Keys and modifiers travel as int, and QFETCH must ask for the same type as the column. That
    // is why the rows cast each key and the modifiers are combined as plain numbers.
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<QString>("command");  // empty: passed on

    const int none = Qt::NoModifier;
    const int ctrl = Qt::ControlModifier;
    const int shift = Qt::ShiftModifier;
    const int ctrlShift = ctrl | shift;
    const int alt = Qt::AltModifier;
    const int keypad = Qt::KeypadModifier;
    const int meta = Qt::MetaModifier;

    // The two rows differ only in modifiers and expect the same command, so Ctrl and Shift must
    // not stop Space from matching.
    QTest::addRow("Space plays") << int(Qt::Key_Space) << none << "togglePlay";
    QTest::addRow("Ctrl+Shift+Space plays") << int(Qt::Key_Space) << ctrlShift << "togglePlay";
    QTest::addRow("Plus zooms in") << int(Qt::Key_Plus) << none << "zoomIn";
    QTest::addRow("Shift+Plus zooms in") << int(Qt::Key_Plus) << shift << "zoomIn";
    // A key on the number pad arrives with KeypadModifier set, and that extra flag must not hide
    // the binding.
    QTest::addRow("keypad Plus zooms in") << int(Qt::Key_Plus) << keypad << "zoomIn";
    QTest::addRow("Equal zooms in") << int(Qt::Key_Equal) << none << "zoomIn";
    QTest::addRow("Ctrl+Equal zooms in") << int(Qt::Key_Equal) << ctrl << "zoomIn";
    QTest::addRow("Minus zooms out") << int(Qt::Key_Minus) << none << "zoomOut";
    QTest::addRow("Ctrl+Minus zooms out") << int(Qt::Key_Minus) << ctrl << "zoomOut";
    QTest::addRow("Ctrl+0 resets zoom") << int(Qt::Key_0) << ctrl << "resetZoom";
    QTest::addRow("Ctrl+Shift+0 resets zoom") << int(Qt::Key_0) << ctrlShift << "resetZoom";
    // Without Ctrl the digit has no command, and Shift alone does not make up for it.
    QTest::addRow("0 passed on") << int(Qt::Key_0) << none << "";
    QTest::addRow("Shift+0 passed on") << int(Qt::Key_0) << shift << "";
    QTest::addRow("Ctrl+B splits") << int(Qt::Key_B) << ctrl << "split";
    QTest::addRow("B passed on") << int(Qt::Key_B) << none << "";
    QTest::addRow("Shift+B passed on") << int(Qt::Key_B) << shift << "";
    QTest::addRow("Ctrl+C copies") << int(Qt::Key_C) << ctrl << "copy";
    QTest::addRow("C passed on") << int(Qt::Key_C) << none << "";
    QTest::addRow("Ctrl+X cuts") << int(Qt::Key_X) << ctrl << "cut";
    QTest::addRow("X passed on") << int(Qt::Key_X) << none << "";
    QTest::addRow("Ctrl+V pastes") << int(Qt::Key_V) << ctrl << "paste";
    QTest::addRow("V passed on") << int(Qt::Key_V) << none << "";
    // One key, three commands: S alone splits, Ctrl turns it into save, and Ctrl with Shift into
    // toggleLink. The lookup has to prefer the row that asks for more, or Ctrl+Shift+S would save.
    QTest::addRow("S splits") << int(Qt::Key_S) << none << "split";
    QTest::addRow("Shift+S splits") << int(Qt::Key_S) << shift << "split";
    // Alt alone changes nothing for S, nor does it beside Ctrl two rows further down; for Z and
    // the arrow keys it does select another command.
    QTest::addRow("Alt+S splits (Alt ignored)") << int(Qt::Key_S) << alt << "split";
    QTest::addRow("Ctrl+S saves") << int(Qt::Key_S) << ctrl << "save";
    QTest::addRow("Ctrl+Alt+S saves") << int(Qt::Key_S) << (ctrl | alt) << "save";
    QTest::addRow("Ctrl+Shift+S toggles link") << int(Qt::Key_S) << ctrlShift << "toggleLink";
    QTest::addRow("Ctrl+Y redoes") << int(Qt::Key_Y) << ctrl << "redo";
    QTest::addRow("Ctrl+Shift+Y redoes") << int(Qt::Key_Y) << ctrlShift << "redo";
    QTest::addRow("Y passed on") << int(Qt::Key_Y) << none << "";
    QTest::addRow("L plays forward") << int(Qt::Key_L) << none << "playForward";
    QTest::addRow("Shift+L plays forward") << int(Qt::Key_L) << shift << "playForward";
    QTest::addRow("K pauses") << int(Qt::Key_K) << none << "pausePlayback";
    QTest::addRow("J plays backward") << int(Qt::Key_J) << none << "playBackward";
    // J and L work only without Ctrl, unlike Space or Home, where an added Ctrl makes no
    // difference.
    QTest::addRow("Ctrl+J passed on") << int(Qt::Key_J) << ctrl << "";
    QTest::addRow("Ctrl+L passed on") << int(Qt::Key_L) << ctrl << "";
    // Z depends on all three modifiers. Ctrl undoes with or without Shift, Ctrl with Alt reverts
    // an agent's change with or without Shift, and Shift without Ctrl zooms to fit.
    QTest::addRow("Ctrl+Z undoes") << int(Qt::Key_Z) << ctrl << "undo";
    QTest::addRow("Ctrl+Shift+Z undoes") << int(Qt::Key_Z) << ctrlShift << "undo";
    QTest::addRow("Shift+Z zooms to fit") << int(Qt::Key_Z) << shift << "zoomToFit";
    QTest::addRow("Z passed on") << int(Qt::Key_Z) << none << "";
    QTest::addRow("Ctrl+Alt+Z reverts an agent's change") << int(Qt::Key_Z) << (ctrl | alt) << "revertAgentChange";
    QTest::addRow("Ctrl+Alt+Shift+Z reverts an agent's change") << int(Qt::Key_Z) << (ctrlShift | alt)
                                                              << "revertAgentChange";
    QTest::addRow("Alt+Shift+Z zooms to fit (Alt ignored)") << int(Qt::Key_Z) << (shift | alt) << "zoomToFit";
    // Plain Z has no command either, so this row shows that Meta is not taken for Ctrl.
    QTest::addRow("Meta+Z passed on") << int(Qt::Key_Z) << meta << "";
    QTest::addRow("Backspace deletes") << int(Qt::Key_Backspace) << none << "delete";
    QTest::addRow("Ctrl+Backspace deletes") << int(Qt::Key_Backspace) << ctrl << "delete";
    // Shift separates the two delete keys: with Backspace it is passed on, with Delete it ripples.
    QTest::addRow("Shift+Backspace passed on") << int(Qt::Key_Backspace) << shift << "";
    QTest::addRow("Delete deletes") << int(Qt::Key_Delete) << none << "delete";
    QTest::addRow("Ctrl+Delete deletes") << int(Qt::Key_Delete) << ctrl << "delete";
    QTest::addRow("Shift+Delete ripples") << int(Qt::Key_Delete) << shift << "rippleDelete";
    QTest::addRow("Ctrl+Shift+Delete ripples") << int(Qt::Key_Delete) << ctrlShift << "rippleDelete";
    QTest::addRow("Home seeks to start") << int(Qt::Key_Home) << none << "seekStart";
    QTest::addRow("Ctrl+Home seeks to start") << int(Qt::Key_Home) << ctrl << "seekStart";
    QTest::addRow("End seeks to end") << int(Qt::Key_End) << none << "seekEnd";
    QTest::addRow("Shift+End seeks to end") << int(Qt::Key_End) << shift << "seekEnd";
    QTest::addRow("Left steps back one") << int(Qt::Key_Left) << none << "stepBack";
    QTest::addRow("Ctrl+Left steps back one") << int(Qt::Key_Left) << ctrl << "stepBack";
    // Shift selects the long step for Left and Right, but makes no difference for PageUp.
    QTest::addRow("Shift+Left steps back ten") << int(Qt::Key_Left) << shift << "stepBackLong";
    QTest::addRow("Right steps one") << int(Qt::Key_Right) << none << "stepForward";
    QTest::addRow("Shift+Right steps ten") << int(Qt::Key_Right) << shift << "stepForwardLong";
    QTest::addRow("Ctrl+Shift+Right steps ten") << int(Qt::Key_Right) << ctrlShift << "stepForwardLong";
    QTest::addRow("PageUp steps back thirty") << int(Qt::Key_PageUp) << none << "pageBack";
    QTest::addRow("Shift+PageUp steps back thirty") << int(Qt::Key_PageUp) << shift << "pageBack";
    QTest::addRow("PageDown steps thirty") << int(Qt::Key_PageDown) << none << "pageForward";
    QTest::addRow("Ctrl+PageDown steps thirty") << int(Qt::Key_PageDown) << ctrl << "pageForward";
    QTest::addRow("Up jumps to previous cut") << int(Qt::Key_Up) << none << "previousCut";
    QTest::addRow("Shift+Up jumps to previous cut") << int(Qt::Key_Up) << shift << "previousCut";
    QTest::addRow("Down jumps to next cut") << int(Qt::Key_Down) << none << "nextCut";
    // Ctrl turns a jump between cuts into one between markers, whereas Shift, as in the row for
    // Shift+Up, leaves it at cuts.
    QTest::addRow("Ctrl+Down jumps to the next marker") << int(Qt::Key_Down) << ctrl << "nextMarker";
    QTest::addRow("Ctrl+Up jumps to the previous marker") << int(Qt::Key_Up) << ctrl << "previousMarker";
    QTest::addRow("A passed on") << int(Qt::Key_A) << none << "";
    QTest::addRow("Ctrl+A selects all") << int(Qt::Key_A) << ctrl << "selectAll";
    QTest::addRow("Escape clears or cancels") << int(Qt::Key_Escape) << none << "escape";
    // With Alt the arrows nudge instead of stepping, and Shift again picks the long form, so
    // Alt+Shift+Left must not end up as stepBackLong.
    QTest::addRow("Alt+Left nudges back a frame") << int(Qt::Key_Left) << alt << "nudgeBack";
    QTest::addRow("Alt+Shift+Left nudges back ten") << int(Qt::Key_Left) << (alt | shift) << "nudgeBackLong";
    QTest::addRow("Alt+Right nudges a frame") << int(Qt::Key_Right) << alt << "nudgeForward";
    QTest::addRow("Alt+Shift+Right nudges ten") << int(Qt::Key_Right) << (alt | shift) << "nudgeForwardLong";
    QTest::addRow("N toggles snapping") << int(Qt::Key_N) << none << "toggleSnap";
    QTest::addRow("Ctrl+N passed on") << int(Qt::Key_N) << ctrl << "";
    QTest::addRow("M adds a marker") << int(Qt::Key_M) << none << "addMarker";
    QTest::addRow("Return passed on") << int(Qt::Key_Return) << none << "";
}

void TestKeyMap::command()
{
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(QString, command);
    const KeyMap map;
    // A lookup without a match becomes an empty string, which equals the empty command of the rows
    // marked as passed on.
    QCOMPARE(map.commandFor(key, Qt::KeyboardModifiers(modifiers)).value_or(QString()), command);
}

// A row hidden behind an earlier, looser row would never fire.
void TestKeyMap::everyRowIsReachable()
{
    const KeyMap map;
    for (const KeyBinding &row : map.rows()) {
        // Looks a row up with just the modifiers it requires. Were a row for Ctrl+S that tolerates
        // Shift placed before the one for Ctrl+Shift+S, the second would come back as save and
        // fail here.
        QCOMPARE(map.commandFor(row.key, row.required).value_or(QString()), row.command);
    }
}

// The key map is tested with plain values and no widget, so an application without a GUI is
// enough.
QTEST_GUILESS_MAIN(TestKeyMap)
#include "tst_keymap.moc"
