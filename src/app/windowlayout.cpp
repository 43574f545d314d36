#include "app/windowlayout.h"

#include "app/mainwindow.h"

#include <QGuiApplication>
#include <QScreen>
#include <QSettings>
#include <QSplitter>

#include <algorithm>

namespace zelkor {

namespace {

const QString kSizeKey = QStringLiteral("window/size");
const QString kPosKey = QStringLiteral("window/pos");
const QString kMaximizedKey = QStringLiteral("window/maximized");

QString splitterKey(const QSplitter *splitter)
{
    return QStringLiteral("window/%1").arg(splitter->objectName());
}

QList<QSplitter *> splittersOf(const MainWindow *window)
{
    return {window->mainSplitter(), window->upperSplitter()};
}

// A window placed on a screen that is gone (say a second monitor) would open out of reach.
bool onSomeScreen(const QRect &frame)
{
    const QList<QScreen *> screens = QGuiApplication::screens();
    return std::any_of(screens.cbegin(), screens.cend(), [&frame](const QScreen *screen) {
        return screen->availableGeometry().intersects(frame);
    });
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
    // Size and position are kept as plain values rather than saveGeometry(), whose restore
    // squeezes a window into the screen it finds; values of another type are left alone.
    const QVariant size = m_settings->value(kSizeKey);
    if (size.typeId() == QMetaType::QSize && size.toSize().isValid())
        m_window->resize(size.toSize());
    const QVariant pos = m_settings->value(kPosKey);
    if (pos.typeId() == QMetaType::QPoint && onSomeScreen(QRect(pos.toPoint(), m_window->size())))
        m_window->move(pos.toPoint());
    if (m_settings->value(kMaximizedKey).typeId() == QMetaType::Bool
        && m_settings->value(kMaximizedKey).toBool())
        m_window->setWindowState(m_window->windowState() | Qt::WindowMaximized);
    // restoreState refuses data it cannot read and then changes nothing.
    for (QSplitter *splitter : splittersOf(m_window)) {
        const QVariant state = m_settings->value(splitterKey(splitter));
        if (state.typeId() == QMetaType::QByteArray)
            splitter->restoreState(state.toByteArray());
    }
}

void WindowLayout::save()
{
    if (!m_settings)
        return;
    const bool maximized = m_window->isMaximized();
    // A maximized window keeps the size it returns to.
    const QRect normal = maximized ? m_window->normalGeometry() : QRect(m_window->pos(), m_window->size());
    m_settings->setValue(kSizeKey, normal.size());
    m_settings->setValue(kPosKey, normal.topLeft());
    m_settings->setValue(kMaximizedKey, maximized);
    for (const QSplitter *splitter : splittersOf(m_window))
        m_settings->setValue(splitterKey(splitter), splitter->saveState());
    m_settings->sync();
}

} // namespace zelkor
