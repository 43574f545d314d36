#pragma once

#include "model/workspace.h"

#include <QJsonObject>
#include <QString>

#include <optional>

// What one non-snapshot event of the stream asks of the window, read from the event's fields.
namespace zelkor {

struct EventAction {
    enum class Kind {
        Ignore,    // unknown type, or a listed type without its data object
        Message,   // show `message`
        Playhead,  // move the view to `timelineId` at `seconds`
        Progress,  // show or hide the progress row, then log when `logAuthor` is set
    };
    Kind kind = Kind::Ignore;
    MessageDto message;
    QString timelineId;
    double seconds = 0;
    bool progressVisible = false;
    QString progressText;  // empty leaves the progress label as it is
    std::optional<int> barMaximum;
    std::optional<int> barValue;
    QString logAuthor;
    QString logText;
};

EventAction eventAction(const QString &type, const QString &text, const QString &author,
                        const QString &id, const QJsonObject &data, bool hasData);

// A number field of an event cut toward zero (saturating), as messages print it.
qint64 eventWholeNumber(const QJsonObject &data, QLatin1StringView key);

} // namespace zelkor
