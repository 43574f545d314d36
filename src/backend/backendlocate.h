#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// Where the backend is and how it is reached, as pure functions of the client's directory and
// the environment values, so every rule can be checked without touching the real environment.
namespace zelkor {

inline constexpr int kDefaultBackendPort = 8617;

QString defaultBackendUrl();

// The address file's ORVEX_BACKEND line, or an empty text when the file names none.
QString backendUrlFromEnvFile(const QByteArray &content);

// envValue: the raw ORVEX_BACKEND bytes (empty when unset).
QString resolveBackendUrlIn(const QString &clientDir, const QByteArray &envValue);

// The executable names in search order, with the platform's executable suffix.
QStringList backendExeNames();

// envValue: the raw ORVEX_BACKEND_EXE bytes (empty when unset).
QString findBackendExeIn(const QString &clientDir, const QByteArray &envValue,
                         const QStringList &names);

// True only for the exact text "1".
bool autostartDisabled(const QByteArray &envValue);

// The "-ws"/"-addr" command line for a backend at exePath serving address.
QStringList backendArguments(const QString &exePath, const QString &address);

// The installation root: two levels above the executable's directory.
QString backendRootFor(const QString &exePath);

} // namespace zelkor
