#include "core/jsonbytes.h"

#include <QHash>
#include <QJsonDocument>

#include <algorithm>

namespace zelkor::server {

namespace {

// How far an array is searched for an element that moved by a few places (a clip re-sorted
// after a move, the first message dropped when the conversation is trimmed).
constexpr size_t kLookahead = 8;

using Shape = JsonBytesCache::Shape;

// Timelines are split down to their clips; every other member of the snapshot down to its entries.
Shape childShape(Shape parent, const QString& key)
{
    switch (parent) {
    case Shape::Root:
        return key == QLatin1String("timelines") ? Shape::Timelines : Shape::Entries;
    case Shape::Timelines:
        return Shape::Timeline;
    case Shape::Timeline:
        return key == QLatin1String("tracks") ? Shape::Tracks : Shape::Whole;
    case Shape::Tracks:
        return Shape::Track;
    case Shape::Track:
        return key == QLatin1String("clips") ? Shape::Entries : Shape::Whole;
    case Shape::Entries:
    case Shape::Whole:
        break;
    }
    return Shape::Whole;
}

// Qt's own writer makes every part, so the spliced text cannot differ from a whole serialisation.
void appendCompact(QByteArray& out, const QJsonValue& v)
{
    if (v.isObject()) {
        out.append(QJsonDocument(v.toObject()).toJson(QJsonDocument::Compact));
    } else if (v.isArray()) {
        out.append(QJsonDocument(v.toArray()).toJson(QJsonDocument::Compact));
    } else {
        const QByteArray wrapped = QJsonDocument(QJsonArray{v}).toJson(QJsonDocument::Compact);
        out.append(wrapped.constData() + 1, wrapped.size() - 2);
    }
}

void appendKey(QByteArray& out, const QString& key)
{
    appendCompact(out, QJsonValue(key));
    out.append(':');
}

}  // namespace

void JsonBytesCache::clear()
{
    m_valid = false;
    m_stored = {};
    m_extra = {};
    m_bytes.clear();
    m_spare.clear();
    m_storedEnd = 0;
    m_storedNodes.clear();
    m_extraNodes.clear();
}

const QByteArray& JsonBytesCache::update(const QJsonObject& stored, const QJsonObject& extra)
{
    if (m_valid && stored == m_stored && extra == m_extra)
        return m_bytes;
    // The text before last is written over when nobody holds it any more (a socket keeps it until it
    // is sent): fresh memory for every change of a large workspace costs more than the copying.
    QByteArray out;
    if (m_spare.isDetached()) {
        out = std::move(m_spare);
        out.resize(0);
    }
    m_spare = QByteArray();
    out.reserve(m_bytes.size() + m_bytes.size() / 16 + 1024);
    out.append('{');
    std::vector<Node> storedNodes, extraNodes;
    const char* oldBase = m_bytes.constData();
    writeMembers(storedNodes, m_storedNodes, oldBase, stored, Shape::Root, out, 0);
    m_storedEnd = out.size();
    if (!stored.isEmpty() && !extra.isEmpty())
        out.append(',');
    writeMembers(extraNodes, m_extraNodes, oldBase, extra, Shape::Entries, out, 0);
    out.append('}');
    m_spare = std::move(m_bytes);
    m_bytes = std::move(out);
    m_storedNodes = std::move(storedNodes);
    m_extraNodes = std::move(extraNodes);
    m_stored = stored;
    m_extra = extra;
    m_valid = true;
    return m_bytes;
}

void JsonBytesCache::writeNode(Node& fresh, Node* old, const char* oldBase, const QJsonValue& value, Shape shape,
                               QByteArray& out, qsizetype parentStart)
{
    const qsizetype start = out.size();
    const char* oldStart = old ? oldBase + old->offset : nullptr;
    if (old && old->value == value) {
        out.append(oldStart, old->length);
        fresh = std::move(*old);
        fresh.offset = start - parentStart;
        return;
    }
    fresh.value = value;
    fresh.offset = start - parentStart;
    if (!fresh.key.isNull()) {
        if (old && old->keyLength > 0)
            out.append(oldStart, old->keyLength);
        else
            appendKey(out, fresh.key);
        fresh.keyLength = out.size() - start;
    }
    const bool split = shape != Shape::Whole && (value.isObject() || value.isArray());
    if (!split) {
        appendCompact(out, value);
    } else {
        // Parts of the old value are offered only when it was the same kind of container.
        std::vector<Node> none;
        const bool sameKind = old && old->value.type() == value.type();
        std::vector<Node>& oldChildren = sameKind ? old->children : none;
        if (value.isObject()) {
            out.append('{');
            writeMembers(fresh.children, oldChildren, oldStart, value.toObject(), shape, out, start);
            out.append('}');
        } else {
            out.append('[');
            writeElements(fresh.children, oldChildren, oldStart, value.toArray(), shape, out, start);
            out.append(']');
        }
    }
    fresh.length = out.size() - start;
}

void JsonBytesCache::writeMembers(std::vector<Node>& fresh, std::vector<Node>& old, const char* oldBase,
                                  const QJsonObject& object, Shape shape, QByteArray& out, qsizetype parentStart)
{
    fresh.reserve(size_t(object.size()));
    size_t next = 0;
    QHash<QString, size_t> byKey;  // built only when keys came and went
    bool indexed = false;
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (it != object.begin())
            out.append(',');
        Node node;
        node.key = it.key();
        Node* match = nullptr;
        if (next < old.size() && old[next].length >= 0 && old[next].key == node.key) {
            match = &old[next++];
        } else {
            if (!indexed) {
                for (size_t i = 0; i < old.size(); ++i) {
                    if (old[i].length >= 0)
                        byKey.insert(old[i].key, i);
                }
                indexed = true;
            }
            const auto found = byKey.constFind(node.key);
            if (found != byKey.constEnd() && old[*found].length >= 0) {
                match = &old[*found];
                next = std::max(next, *found + 1);
            }
        }
        writeNode(node, match, oldBase, it.value(), childShape(shape, node.key), out, parentStart);
        if (match)
            match->length = -1;  // taken
        fresh.push_back(std::move(node));
    }
}

void JsonBytesCache::writeElements(std::vector<Node>& fresh, std::vector<Node>& old, const char* oldBase,
                                   const QJsonArray& array, Shape shape, QByteArray& out, qsizetype parentStart)
{
    const Shape elementShape = childShape(shape, QString());
    fresh.reserve(size_t(array.size()));
    size_t next = 0;
    for (qsizetype i = 0; i < array.size(); ++i) {
        if (i > 0)
            out.append(',');
        const QJsonValue value = array.at(i);
        Node* match = nullptr;
        const size_t limit = std::min(old.size(), next + kLookahead);
        for (size_t k = next; k < limit; ++k) {
            if (old[k].value == value) {
                match = &old[k];
                next = k + 1;
                break;
            }
        }
        // A changed timeline or track in its old place: its unchanged parts can still be reused.
        if (!match && elementShape != Shape::Whole && next < old.size())
            match = &old[next++];
        Node node;
        writeNode(node, match, oldBase, value, elementShape, out, parentStart);
        fresh.push_back(std::move(node));
    }
}

}  // namespace zelkor::server
