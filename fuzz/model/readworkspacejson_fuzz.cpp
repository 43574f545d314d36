#include "model/reader.h"
#include "model/snapshotstream.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QStringDecoder>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

// Arbitrary bytes through the snapshot reader, against reading them with Qt's parser: a
// snapshot is accepted whole or refused whole, and what both accept reads the same, record by
// record. Read as the bytes arrive, in pieces, the verdict, the records and the reason are
// those of reading them at once; read again against what they gave, every part is recognised.
namespace {

// Why Qt's parser refuses the text, read the way the Qt reader reads it: raw first, decoded
// when the raw bytes are not UTF-8.
QJsonParseError::ParseError qtRefusal(QByteArrayView bytes)
{
    QJsonParseError error;
    QJsonDocument::fromJson(QByteArray::fromRawData(bytes.data(), bytes.size()), &error);
    if (error.error == QJsonParseError::IllegalUTF8String) {
        QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless
                                                             | QStringConverter::Flag::ConvertInitialBom);
        QJsonDocument::fromJson(QString(decoder(bytes)).toUtf8(), &error);
    }
    return error.error;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArrayView bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    QString error;
    const zelkor::WorkspacePtr ws = zelkor::readWorkspaceJson(bytes, &error);
    // Read as it arrives, in pieces whose size the input picks, the text reads the same.
    {
        const qsizetype piece = size > 0 ? 1 + data[size - 1] % 61 : 1;
        zelkor::SnapshotStream stream;
        for (qsizetype at = 0; at < bytes.size(); at += piece)
            stream.feed(bytes.sliced(at, std::min(piece, bytes.size() - at)));
        QString streamedError;
        const zelkor::WorkspacePtr streamed = stream.finish(&streamedError);
        if (bool(streamed) != bool(ws) || (ws && !(*streamed == *ws)) || streamedError != error)
            std::abort();
        // Read again against what it gave, the parts recognised are taken from it unread.
        if (streamed) {
            zelkor::SnapshotStream again(streamed.get(), stream.digests());
            again.feed(bytes);
            const zelkor::WorkspacePtr second = again.finish();
            // (A record repeated under its name with the same text is taken each time.)
            if (!second || !(*second == *ws) || again.recordsUnchanged() < stream.digests().recordCount()
                || again.membersUnchanged() != stream.digests().members.size())
                std::abort();
        }
    }
    QString qtError;
    const zelkor::WorkspacePtr viaQt = zelkor::readWorkspaceJsonQt(bytes, &qtError);
    if (!ws) {
        // Whatever Qt's parser accepted still loads, and a refusal always says why.
        if (viaQt || error.isEmpty())
            std::abort();
        return 0;
    }
    if (viaQt) {
        if (!(*ws == *viaQt))
            std::abort();
        return 0;
    }
    // The one kind of text simdjson accepts and Qt's parser refuses: a number too small for a
    // double, which reads as 0.
    if (qtRefusal(bytes) != QJsonParseError::IllegalNumber)
        std::abort();
    return 0;
}
