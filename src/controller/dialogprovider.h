#pragma once

#include <QString>

#include <optional>

class QWidget;

namespace zelkor {

// The modal questions the toolbar asks. Tests hand in their own answers; the window uses the
// Qt dialogs. An empty optional means the user cancelled.
class DialogProvider {
public:
    virtual ~DialogProvider() = default;
    virtual QString chooseDirectory(QWidget *parent, const QString &caption) = 0;
    virtual std::optional<QString> getText(QWidget *parent, const QString &title,
                                           const QString &label) = 0;
    virtual std::optional<QString> getMultiLineText(QWidget *parent, const QString &title,
                                                    const QString &label) = 0;
    virtual bool askYesNo(QWidget *parent, const QString &title, const QString &text) = 0;
};

class QtDialogProvider : public DialogProvider {
public:
    QString chooseDirectory(QWidget *parent, const QString &caption) override;
    std::optional<QString> getText(QWidget *parent, const QString &title,
                                   const QString &label) override;
    std::optional<QString> getMultiLineText(QWidget *parent, const QString &title,
                                            const QString &label) override;
    bool askYesNo(QWidget *parent, const QString &title, const QString &text) override;
};

} // namespace zelkor
