/*
 * Keeps commands in the order they were added and finds them by a linear search on the id, which
 * add keeps unique. trigger and refresh both go through isEnabled, so running a command and
 * showing it as enabled follow one predicate. A change in the state behind a predicate does not
 * reach the watchers until refresh() is called.
 */
#include "controller/commandregistry.h"

namespace zelkor {

CommandRegistry::CommandRegistry(QObject *parent) : QObject(parent) {}

bool CommandRegistry::add(const Command &command)
{
    if (command.id.isEmpty() || !command.run || find(command.id))
        return false;
    m_commands.append(command);
    return true;
}

bool CommandRegistry::add(const QList<Command> &commands)
{
    bool all = true;
    // add stands left of &&, so later rows still go in after a refusal: ids a, a, b add a and b
    // and return false.
    for (const Command &command : commands)
        all = add(command) && all;
    return all;
}

const Command *CommandRegistry::find(const QString &id) const
{
    for (const Command &command : m_commands) {
        if (command.id == id)
            return &command;
    }
    return nullptr;
}

bool CommandRegistry::contains(const QString &id) const
{
    return find(id) != nullptr;
}

bool CommandRegistry::isEnabled(const QString &id) const
{
    const Command *command = find(id);
    return command && (!command->enabled || command->enabled());
}

bool CommandRegistry::trigger(const QString &id)
{
    if (!isEnabled(id))
        return false;
    // Copied: the handler may add commands, which can move the rows.
    const std::function<void()> run = find(id)->run;
    run();
    return true;
}

QStringList CommandRegistry::ids() const
{
    QStringList out;
    for (const Command &command : m_commands)
        out.append(command.id);
    return out;
}

void CommandRegistry::watch(const QString &id, QObject *context,
                            std::function<void(bool enabled)> onEnabled)
{
    // An unknown id counts as disabled, so a button may be bound before its command exists and
    // turns on at a later refresh().
    Watcher watcher{id, context, std::move(onEnabled), isEnabled(id)};
    watcher.onEnabled(watcher.last);
    m_watchers.append(std::move(watcher));
}

void CommandRegistry::refresh()
{
    m_watchers.removeIf([](const Watcher &w) { return w.context.isNull(); });
    // By index: a watcher's call may add another watcher.
    for (qsizetype i = 0; i < m_watchers.size(); ++i) {
        const bool now = isEnabled(m_watchers[i].id);
        if (now == m_watchers[i].last)
            continue;
        // Stored before the call, so a nested refresh() does not report the same change again.
        m_watchers[i].last = now;
        const std::function<void(bool)> call = m_watchers[i].onEnabled;
        call(now);
    }
}

} // namespace zelkor
