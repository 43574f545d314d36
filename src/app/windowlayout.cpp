#include "app/windowlayout.h"

#include "app/mainwindow.h"

#include <QSettings>
#include <QSplitter>

namespace zelkor {

namespace {

const QString kGeometryKey = QStringLiteral("window/geometry");

QString splitterKey(const QSplitter *splitter)
{
    return QStringLiteral("window/%1").arg(splitter->objectName());
}

QList<QSplitter *> splittersOf(const MainWindow *window)
{
    return {window->mainSplitter(), window->upperSplitter()};
}

} // namespace

WindowLayout::WindowLayout(MainWindow *window, std::unique_ptr<QSettings> settings, QObject *parent)
    : QObject(parent), m_window(window), m_settings(std::move(settings))
{
}

WindowLayout::~WindowLayout() = default;

void WindowLayout::restore()
{
    if (!m_settings)
        return;
    // restoreGeometry and restoreState refuse data they cannot read and then change nothing.
    const QByteArray geometry = m_settings->value(kGeometryKey).toByteArray();
    if (!geometry.isEmpty())
        m_window->restoreGeometry(geometry);
    for (QSplitter *splitter : splittersOf(m_window)) {
        const QByteArray state = m_settings->value(splitterKey(splitter)).toByteArray();
        if (!state.isEmpty())
            splitter->restoreState(state);
    }
}

void WindowLayout::save()
{
    if (!m_settings)
        return;
    m_settings->setValue(kGeometryKey, m_window->saveGeometry());
    for (const QSplitter *splitter : splittersOf(m_window))
        m_settings->setValue(splitterKey(splitter), splitter->saveState());
    m_settings->sync();
}

} // namespace zelkor
