#pragma once

#include <QObject>

#include <memory>

class QSettings;

namespace zelkor {

class MainWindow;

// Keeps the window's size, position and splitter positions between runs. Whatever is missing
// or unreadable in the settings leaves that part as the window built it, so a first run opens
// at the built size and proportions.
class WindowLayout : public QObject {
    Q_OBJECT
public:
    WindowLayout(MainWindow *window, std::unique_ptr<QSettings> settings, QObject *parent = nullptr);
    ~WindowLayout() override;

    // Call before the window is first shown.
    void restore();
    void save();

private:
    MainWindow *m_window;
    std::unique_ptr<QSettings> m_settings;
};

} // namespace zelkor
