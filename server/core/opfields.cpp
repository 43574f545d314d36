#include "core/opfields.h"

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
    if (required && v.toString().isEmpty())
        return fail(QStringLiteral("field \"%1\" must not be empty").arg(QLatin1String(key)));
    *out = v.toString();
    return true;
}

bool OpFields::seconds(const char* key, double* out, bool required, bool* present)
{
    const QJsonValue v = m_op.value(QLatin1String(key));
    if (present)
        *present = false;
    if (v.isUndefined() || v.isNull()) {
        if (required)
            return fail(QStringLiteral("missing field \"%1\"").arg(QLatin1String(key)));
        return true;
    }
    // Finite and far inside the tick range, so conversions cannot overflow.
    if (!v.isDouble() || !std::isfinite(v.toDouble()) || std::fabs(v.toDouble()) > 1e9)
        return fail(QStringLiteral("field \"%1\" must be a number of seconds").arg(QLatin1String(key)));
    *out = v.toDouble();
    if (present)
        *present = true;
    return true;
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
