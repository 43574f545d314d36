#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <vector>

namespace zelkor::server {

// The compact JSON text of a workspace snapshot, kept between changes so that a change costs in
// proportion to what it touched: every member, every timeline, track and clip remembers where its
// bytes lie in the last text, and only values that differ from the remembered ones are written
// again (an unchanged, implicitly shared value compares equal at once). The text is exactly what
// QJsonDocument::toJson(Compact) gives for the same values.
class JsonBytesCache {
public:
    // `stored` followed by the members of `extra`, in one object: "{<stored members>,<extra members>}".
    const QByteArray& update(const QJsonObject& stored, const QJsonObject& extra);
    const QByteArray& bytes() const { return m_bytes; }
    // Bytes [0, storedEnd()) followed by "}" are the text of `stored` alone.
    qsizetype storedEnd() const { return m_storedEnd; }
    void clear();

    // How a value is split into parts; each part is compared and written on its own.
    enum class Shape : quint8 { Whole, Root, Entries, Timelines, Timeline, Tracks, Track };

private:
    struct Node {
        QString key;             // member name; empty for array elements
        QJsonValue value;
        qsizetype offset = 0;    // where the bytes start, relative to the parent's start
        qsizetype length = 0;    // the bytes, "key": included
        qsizetype keyLength = 0;
        std::vector<Node> children;
    };

    // Each writes the parts of a container after `out`'s current end; offsets are kept relative to
    // `parentStart`, old parts are read at `oldBase` + their offset.
    static void writeMembers(std::vector<Node>& fresh, std::vector<Node>& old, const char* oldBase,
                             const QJsonObject& object, Shape shape, QByteArray& out, qsizetype parentStart);
    static void writeElements(std::vector<Node>& fresh, std::vector<Node>& old, const char* oldBase,
                              const QJsonArray& array, Shape shape, QByteArray& out, qsizetype parentStart);
    static void writeNode(Node& fresh, Node* old, const char* oldBase, const QJsonValue& value, Shape shape,
                          QByteArray& out, qsizetype parentStart);

    QJsonObject m_stored;
    QJsonObject m_extra;
    bool m_valid = false;
    QByteArray m_bytes;
    QByteArray m_spare;
    qsizetype m_storedEnd = 0;
    std::vector<Node> m_storedNodes;
    std::vector<Node> m_extraNodes;
};

}  // namespace zelkor::server
