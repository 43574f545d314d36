/*
 * Declares a window that builds its widgets through private functions and hands them out as raw
 * pointers through const accessors. A caller can change the state of a widget it gets, but cannot
 * swap which widget the window holds. News travels outwards through the closing signal rather than
 * through calls into controllers. WindowLayout relies on the two splitter accessors and on the
 * window's own geometry to carry the layout from one run to the next.
 */
#pragma once

#include <QMainWindow>

// Forward declarations are enough because these classes appear here only behind pointers; a source
// file that calls into a widget includes that widget's Qt header itself.
class QCloseEvent;
class QComboBox;
class QFrame;
class QHBoxLayout;
class QLabel;
class QListView;
class QListWidget;
class QProgressBar;
class QPushButton;
class QSplitter;
class QTextEdit;

namespace zelkor {

class PlayerPane;
class TimelineCanvas;

// The one window: its layout and its widgets, by role. It holds no behaviour; the controllers
// that the composition root builds drive the widgets, and the toolbar's buttons are bound to
// their commands there (enabled while the command is).
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    MainWindow();

    QPushButton *importButton() const { return m_importButton; }
    QPushButton *asrButton() const { return m_asrButton; }
    QPushButton *proxyButton() const { return m_proxyButton; }
    QPushButton *renderButton() const { return m_renderButton; }
    QPushButton *notesManagerButton() const { return m_notesManagerButton; }
    QComboBox *taskSelector() const { return m_taskSelector; }
    QPushButton *taskNewButton() const { return m_taskNewButton; }
    QPushButton *taskPurgeButton() const { return m_taskPurgeButton; }
    QLabel *statusLabel() const { return m_statusLabel; }
    QListWidget *groupList() const { return m_groupList; }
    QListWidget *timelineList() const { return m_timelineList; }
    PlayerPane *player() const { return m_player; }
    QLabel *inspector() const { return m_inspector; }
    QLabel *undoHint() const { return m_undoHint; }
    QTextEdit *noteEditor() const { return m_noteEditor; }
    QPushButton *addNoteButton() const { return m_addNoteButton; }
    QListWidget *notesList() const { return m_notesList; }
    QLabel *asrText() const { return m_asrText; }
    QListView *messageLog() const { return m_messageLog; }
    QTextEdit *intentEditor() const { return m_intentEditor; }
    QPushButton *sendButton() const { return m_sendButton; }
    TimelineCanvas *canvas() const { return m_canvas; }
    // WindowLayout saves both splitters under "window/" plus the objectName, so a splitter named
    // "main" would be stored as "window/main". The two names must differ and stay the same between
    // runs, or a saved state is overwritten or no longer found.
    QSplitter *mainSplitter() const { return m_mainSplitter; }
    QSplitter *upperSplitter() const { return m_upperSplitter; }
    QWidget *progressRow() const { return m_progressRow; }
    QLabel *progressLabel() const { return m_progressLabel; }
    QProgressBar *progressBar() const { return m_progressBar; }
    QFrame *overlay() const { return m_overlay; }
    QLabel *overlayStatus() const { return m_overlayStatus; }
    QLabel *overlayDetail() const { return m_overlayDetail; }
    QPushButton *retryButton() const { return m_retryButton; }

signals:
    // The window is closing (emitted before the close is accepted).
    void closing();

protected:
    // Because closing goes out before the close is accepted, a directly connected slot finishes
    // while the window and its widgets still exist.
    void closeEvent(QCloseEvent *event) override;

private:
    void buildWidgets();
    QHBoxLayout *buildToolbarRow();
    QWidget *buildLeftPanel();
    QWidget *buildRightPanel();
    QWidget *buildConversationPanel();
    QWidget *buildProgressRow();
    // Receives the central widget instead of returning a part to be placed, so that widget has to
    // exist before this is called.
    void buildOverlay(QWidget *central);
    QPushButton *makeButton(const QString &text);

    // Null until the build functions assign them, and the accessors pass that null on unchecked.
    // The class declares no destructor, so freeing the widgets rests on Qt's parent-child
    // ownership.
    QPushButton *m_importButton = nullptr;
    QPushButton *m_asrButton = nullptr;
    QPushButton *m_proxyButton = nullptr;
    QPushButton *m_renderButton = nullptr;
    QPushButton *m_notesManagerButton = nullptr;
    QComboBox *m_taskSelector = nullptr;
    QPushButton *m_taskNewButton = nullptr;
    QPushButton *m_taskPurgeButton = nullptr;
    QLabel *m_statusLabel = nullptr;
    QListWidget *m_groupList = nullptr;
    QListWidget *m_timelineList = nullptr;
    PlayerPane *m_player = nullptr;
    QLabel *m_inspector = nullptr;
    QLabel *m_undoHint = nullptr;
    QTextEdit *m_noteEditor = nullptr;
    QPushButton *m_addNoteButton = nullptr;
    QListWidget *m_notesList = nullptr;
    QLabel *m_asrText = nullptr;
    QListView *m_messageLog = nullptr;
    QTextEdit *m_intentEditor = nullptr;
    QPushButton *m_sendButton = nullptr;
    TimelineCanvas *m_canvas = nullptr;
    QSplitter *m_mainSplitter = nullptr;
    QSplitter *m_upperSplitter = nullptr;
    QWidget *m_progressRow = nullptr;
    QLabel *m_progressLabel = nullptr;
    QProgressBar *m_progressBar = nullptr;
    QFrame *m_overlay = nullptr;
    QLabel *m_overlayStatus = nullptr;
    QLabel *m_overlayDetail = nullptr;
    QPushButton *m_retryButton = nullptr;
};

} // namespace zelkor
