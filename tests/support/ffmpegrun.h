#pragma once

#include <QString>
#include <QStringList>

namespace zelkor::testsupport {

// Runs ffmpeg quietly with the arguments (overwriting outputs); on failure `error` gets what it
// printed.
bool runFfmpeg(const QStringList &args, QString *error);

} // namespace zelkor::testsupport
