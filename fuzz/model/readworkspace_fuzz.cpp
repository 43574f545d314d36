#include "model/operation.h"
#include "model/reader.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>

#include <cstddef>
#include <cstdint>

// Arbitrary bytes through the JSON parser into every reader of the model; any value at any
// depth must read without a crash, leak or undefined behaviour.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QJsonDocument doc =
        QJsonDocument::fromJson(QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size)));
    if (doc.isObject()) {
        const QJsonObject obj = doc.object();
        const zelkor::WorkspaceDto ws = zelkor::readWorkspace(obj);
        (void)zelkor::readMessage(obj);
        (void)zelkor::readOpResult(obj);
        // Writing what was read exercises the tick and anchor conversions on hostile values.
        for (const zelkor::NoteDto &note : ws.notes)
            (void)zelkor::anchorToJson(note.anchor);
        for (const zelkor::TimelineDto &t : ws.timelines) {
            for (const zelkor::TrackDto &track : t.tracks) {
                for (const zelkor::ClipDto &clip : track.clips) {
                    (void)zelkor::ticksToSeconds(clip.tlStart);
                    (void)zelkor::secondsToTicks(zelkor::ticksToSeconds(clip.tlDur) * clip.speed);
                }
            }
        }
    } else if (doc.isArray()) {
        for (const QJsonValueConstRef v : doc.array()) {
            if (v.isObject())
                (void)zelkor::readOpResult(v.toObject());
        }
    }
    return 0;
}
