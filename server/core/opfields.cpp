/*
 * Reads typed fields from one operation's JSON and refuses wrong types and values out of range. A
 * reader returns true whenever the caller may go on, which includes an optional field that is
 * absent or null; the output then keeps the default the caller gave it. Refusals go through
 * fail(), which keeps the first message and returns false, so calls can be chained and the error
 * read once at the end.
 */
#include "core/opfields.h"

#include "core/timelinedata.h"

#include <cmath>

namespace zelkor::server {

bool OpFields::fail(const QString& e)
{
    if (error.isEmpty())
        error = e;
    return false;
}

bool OpFields::text(const char* key, QString* out, bool required)
{
    const QJsonValue v = m_op.value(QLatin1String(key));
    if (v.isUndefined() || v.isNull()) {
        if (required)
            return fail(QStringLiteral("missing field \"%1\"").arg(QLatin1String(key)));
        return true;
    }
    if (!v.isString())
        return fail(QStringLiteral("field \"%1\" must be a string").arg(QLatin1String(key)));
    // Only required text has to be non-empty. An optional empty string is accepted and replaces
    // the caller's default.
    if (required && v.toString().isEmpty())
        return fail(QStringLiteral("field \"%1\" must not be empty").arg(QLatin1String(key)));
    *out = v.toString();
    return true;
}

bool OpFields::number(const char* key, double* out, bool required, bool* present, double lo, double hi,
                      const QString& unit)
{
    const QJsonValue v = m_op.value(QLatin1String(key));
    // Cleared first and set only after the value has passed every check, so true means that *out
    // was written.
    if (present)
        *present = false;
    if (v.isUndefined() || v.isNull()) {
        if (required)
            return fail(QStringLiteral("missing field \"%1\"").arg(QLatin1String(key)));
        return true;
    }
    // The unit follows the number directly, so it brings its own leading space.
    const QString range = QStringLiteral("%1 .. %2%3")
                              .arg(QString::number(lo, 'g', 10), QString::number(hi, 'g', 10), unit);
    // There is no conversion from text: the string "5" is refused.
    if (!v.isDouble() || !std::isfinite(v.toDouble()))
        return fail(QStringLiteral("field \"%1\" must be a number in %2").arg(QLatin1String(key), range));
    const double x = v.toDouble();
    if (x < lo || x > hi)
        return fail(QStringLiteral("field \"%1\" is %2, outside %3")
                        .arg(QLatin1String(key), QString::number(x, 'g', 10), range));
    *out = x;
    if (present)
        *present = true;
    return true;
}

bool OpFields::seconds(const char* key, double* out, bool required, bool* present)
{
    return number(key, out, required, present, 0, kMaxSeconds, QStringLiteral(" seconds"));
}

bool OpFields::speed(const char* key, double* out, bool* present)
{
    return number(key, out, false, present, kMinSpeed, kMaxSpeed, QString());
}

bool OpFields::flag(const char* key, bool* out)
{
    const QJsonValue v = m_op.value(QLatin1String(key));
    if (v.isUndefined() || v.isNull())
        return true;
    if (!v.isBool())
        return fail(QStringLiteral("field \"%1\" must be true or false").arg(QLatin1String(key)));
    *out = v.toBool();
    return true;
}

}  // namespace zelkor::server
