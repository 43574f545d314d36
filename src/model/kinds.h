#pragma once

#include <QString>

// The kinds of tracks and clips the snapshot names.
namespace zelkor::kinds {

inline const QString kVideo = QStringLiteral("video");
inline const QString kAudio = QStringLiteral("audio");
inline const QString kSubtitle = QStringLiteral("subtitle");
inline const QString kMarker = QStringLiteral("marker");
// A stand-in clip without media of its own; players treat it as video.
inline const QString kMock = QStringLiteral("mock");

} // namespace zelkor::kinds
