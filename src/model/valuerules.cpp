/*
 * Turns loosely typed CBOR values into text, numbers, flags and maps, falling back to a default
 * instead of reporting an error. The text and number rules switch on the stored type and share
 * helpers for formatting and parsing. KeyTable matches an object's members to the keys a record
 * reads, using a hint that follows sorted input.
 */
#include "model/valuerules.h"

#include "model/saturate.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace zelkor::rules {

QString numberText(double d)
{
    char buf[32];
    // Six significant digits: 1234567 becomes "1.23457e+06", which fits the buffer easily.
    const auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::general, 6);
    return QString::fromLatin1(buf, res.ptr - buf);
}

qint64 int64FromText(const QString &s)
{
    bool ok = false;
    const qint64 n = s.toLongLong(&ok, 10);
    // Text that is not wholly an integer, such as "12px" or "1.5", gives 0, and so does one out of
    // range.
    return ok ? n : 0;
}

double realFromText(const QString &s, double def)
{
    bool ok = false;
    const double d = s.toDouble(&ok);
    // "nan" and "inf" convert, but no field can hold them meaningfully.
    return ok && std::isfinite(d) ? d : def;
}

QString text(QCborValueConstRef v, const QString &def)
{
    switch (v.type()) {
    case QCborValue::String:
        return v.toString();
    case QCborValue::Integer:
        return numberText(double(v.toInteger()));
    case QCborValue::Double:
        return numberText(v.toDouble());
    default:
        return def;
    }
}

qint64 int64(QCborValueConstRef v)
{
    switch (v.type()) {
    case QCborValue::Integer:
        return v.toInteger();
    case QCborValue::Double:
        return saturatingInt64(v.toDouble());
    case QCborValue::String:
        return int64FromText(v.toString());
    default:
        return 0;
    }
}

qint32 int32(QCborValueConstRef v)
{
    // Going through unsigned keeps the low bits: 3000000000 becomes -1294967296.
    return qint32(quint32(quint64(int64(v))));
}

double real(QCborValueConstRef v, double def)
{
    switch (v.type()) {
    case QCborValue::Integer:
        return double(v.toInteger());
    case QCborValue::Double:
        return v.toDouble();
    case QCborValue::String:
        return realFromText(v.toString(), def);
    default:
        return def;
    }
}

bool flag(QCborValueConstRef v)
{
    return v.type() == QCborValue::True;
}

QCborMap map(QCborValueConstRef v)
{
    return v.isMap() ? v.toMap() : QCborMap();
}

QString RepeatedText::text(QCborValueConstRef v, const QString &def)
{
    if (!v.isString()) {
        // With strings excluded, this is number text or null, and null selects def.
        const QString t = rules::text(v);
        return t.isNull() ? def : t;
    }
    return m_text.text(v.toString());
}

KeyTable::KeyTable(std::initializer_list<std::string_view> keys)
{
    m_keys.reserve(qsizetype(keys.size()));
    for (std::string_view key : keys)
        m_keys.append(QCborValue(QLatin1StringView(key.data(), qsizetype(key.size()))));
}

int KeyTable::indexOf(const QCborValue &key, int hint) const
{
    // The hint equals the table size once the last entry has matched, hence the bounds check.
    if (hint < m_keys.size() && key == m_keys.at(hint))
        return hint;
    // Members out of table order, and keys the record does not read, cost a scan of the table.
    for (int i = 0; i < m_keys.size(); ++i) {
        if (i != hint && key == m_keys.at(i))
            return i;
    }
    return -1;
}

} // namespace zelkor::rules
