#pragma once

#include <QJsonObject>
#include <QString>

namespace zelkor::server {

// Reads the fields of one operation with strict types; the first problem becomes `error`.
class OpFields {
public:
    explicit OpFields(const QJsonObject& op) : m_op(op) {}

    // Required text must be a non-empty string.
    bool text(const char* key, QString* out, bool required);
    // Seconds: a JSON number in 0 .. kMaxSeconds; `present` tells whether the key was there.
    bool seconds(const char* key, double* out, bool required, bool* present = nullptr);
    // A playback speed: a JSON number in kMinSpeed .. kMaxSpeed.
    bool speed(const char* key, double* out, bool* present);
    bool flag(const char* key, bool* out);
    bool has(const char* key) const { return m_op.contains(QLatin1String(key)); }
    const QJsonObject& json() const { return m_op; }

    bool fail(const QString& error);
    QString error;

private:
    bool number(const char* key, double* out, bool required, bool* present, double lo, double hi,
                const QString& unit);

    QJsonObject m_op;
};

}  // namespace zelkor::server
