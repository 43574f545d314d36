#pragma once

#include <QString>

class QAbstractButton;

namespace zelkor {

class CommandRegistry;

// A click runs the command; the button is enabled exactly while the command is.
void bindButton(CommandRegistry *registry, QAbstractButton *button, const QString &commandId);

} // namespace zelkor
