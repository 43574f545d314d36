#pragma once

#include "model/textinterner.h"

#include <QCborArray>
#include <QCborMap>
#include <QCborValue>
#include <QList>
#include <QString>

#include <initializer_list>
#include <string_view>

// The lenient value rules, applied to the CBOR view of a parsed JSON object: Qt keeps JSON in
// CBOR containers, so QCborMap::fromJsonObject shares the data and the view costs nothing, while
// it lets a reader walk each object's members once instead of searching for every key.
namespace zelkor::rules {

// printf's %g with six significant digits, independent of the process locale.
QString numberText(double d);
// The string halves of the integer and double rules below.
qint64 int64FromText(const QString &s);
double realFromText(const QString &s, double def);
// Text: strings unchanged, numbers as %g with six significant digits, anything else the default.
QString text(QCborValueConstRef v, const QString &def = QString());
// Integer: numbers truncate toward zero and saturate at the 64-bit bounds; strings convert
// base 10 in the C locale or give 0; anything else gives 0.
qint64 int64(QCborValueConstRef v);
// The low 32 bits of the integer rule.
qint32 int32(QCborValueConstRef v);
// Double: numbers unchanged; strings convert in the C locale when the result is finite;
// anything else gives the default.
double real(QCborValueConstRef v, double def);
// Boolean: only JSON true is true.
bool flag(QCborValueConstRef v);
// The value as a map, empty when it is of another type.
QCborMap map(QCborValueConstRef v);

// The text rule for a field whose value many records repeat (a clip's kind, track and source):
// strings come from the interner.
class RepeatedText
{
public:
    explicit RepeatedText(TextInterner &interner) : m_text(interner) {}
    QString text(QCborValueConstRef v, const QString &def = {});

private:
    zelkor::RepeatedText m_text;
};

// The keys one record reads. Members of a parsed object arrive sorted by key, so when the
// table is sorted too, each member matches the entry after the previous match at the first try.
class KeyTable
{
public:
    KeyTable(std::initializer_list<std::string_view> keys);
    // Index of the key in the table, or -1 for a key the record does not read.
    int indexOf(const QCborValue &key, int hint) const;

private:
    QList<QCborValue> m_keys;
};

// Calls f(index, value) for every member of the map whose key is in the table, in member order.
template <typename F>
void forEachField(const QCborMap &map, const KeyTable &table, F &&f)
{
    int next = 0;
    for (auto it = map.constBegin(), end = map.constEnd(); it != end; ++it) {
        const int index = table.indexOf(it.key(), next);
        if (index < 0)
            continue;
        next = index + 1;
        f(index, it.value());
    }
}

} // namespace zelkor::rules
