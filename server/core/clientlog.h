#pragma once

#include <QString>

namespace zelkor::server {

// logs/client.log under the workspace: one line per report, bounded in size with one rotation.
class ClientLog {
public:
    static constexpr qint64 kMaxBytes = 1024 * 1024;
    static constexpr int kMaxMessageChars = 16 * 1024;

    explicit ClientLog(const QString& path) : m_path(path) {}
    bool append(const QString& level, const QString& message, QString* error);
    QString path() const { return m_path; }

private:
    QString m_path;
};

}  // namespace zelkor::server
