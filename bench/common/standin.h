#pragma once

#include <QString>
#include <QStringList>

class QProcess;

namespace zelkor::bench {

// Starts the stand-in backend in `server` with `arguments` (which should include
// "-addr 127.0.0.1:0") and waits up to timeoutMs for the line that names its address.
// Returns the address ("http://127.0.0.1:<port>"), or an empty string if it never came.
QString startStandIn(QProcess &server, const QString &exe, const QStringList &arguments, int timeoutMs);

} // namespace zelkor::bench
