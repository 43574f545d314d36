/*
 * Ties a button to one command id in both directions: clicks go through trigger, and the watch
 * callback sets the button's enabled state.
 */
#include "controller/commandbinding.h"

#include "controller/commandregistry.h"

#include <QAbstractButton>

namespace zelkor {

void bindButton(CommandRegistry *registry, QAbstractButton *button, const QString &commandId)
{
    QObject::connect(button, &QAbstractButton::clicked, registry,
                     [registry, commandId] { registry->trigger(commandId); });
    registry->watch(commandId, button, [button](bool enabled) { button->setEnabled(enabled); });
}

} // namespace zelkor
