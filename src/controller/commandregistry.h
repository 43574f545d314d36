#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>

namespace zelkor {

// One command of the window: its id (what keys and buttons name), what performs it, and when it
// may run (no predicate: always).
struct Command {
    QString id;
    std::function<void()> run;
    std::function<bool()> enabled = {};
};

// Every command of the window, each added by the controller that performs it. The key map and
// the toolbar name commands by id; a watcher (a button) follows its command's predicate.
class CommandRegistry : public QObject {
    Q_OBJECT
public:
    explicit CommandRegistry(QObject *parent = nullptr);

    // False, and nothing added, when the id is empty or taken or there is nothing to run.
    bool add(const Command &command);
    // Adds each row; false when any row was refused.
    bool add(const QList<Command> &commands);

    bool contains(const QString &id) const;
    // False for an unknown id.
    bool isEnabled(const QString &id) const;
    // Performs the command if it is known and enabled; true when it ran.
    bool trigger(const QString &id);
    QStringList ids() const;

    // onEnabled is called now and whenever refresh() finds the state changed, for as long as
    // context lives.
    void watch(const QString &id, QObject *context, std::function<void(bool enabled)> onEnabled);

public slots:
    // Re-reads the predicates of the watched commands; the state they read has changed.
    void refresh();

private:
    const Command *find(const QString &id) const;

    struct Watcher {
        QString id;
        QPointer<QObject> context;
        std::function<void(bool)> onEnabled;
        bool last = false;
    };
    QList<Command> m_commands;
    QList<Watcher> m_watchers;
};

} // namespace zelkor
