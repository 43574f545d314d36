#pragma once

#include <QObject>

class QWidget;

namespace zelkor {

class CommandController;

// Installed on the application: every key press of every window, dialogs included, reaches the
// editor's key map first, except while the focus is in a text field.
class KeyFilter : public QObject {
    Q_OBJECT
public:
    explicit KeyFilter(CommandController *commands, QObject *parent = nullptr);

    // Line edits, text edits, plain-text edits (and their subclasses) and editable combo boxes.
    static bool isTextField(const QWidget *widget);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    CommandController *m_commands;
};

} // namespace zelkor
