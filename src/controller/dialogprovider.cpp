/*
 * Asks the questions through Qt's static modal dialogs, each of which blocks until the user closes
 * it. The two text questions turn Qt's ok flag into an optional, so confirming an empty text stays
 * distinct from cancelling.
 */
#include "controller/dialogprovider.h"

#include <QFileDialog>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>

namespace zelkor {

QString QtDialogProvider::chooseDirectory(QWidget *parent, const QString &caption)
{
    // Cancelling gives a null string, so an empty path is the sign of it.
    return QFileDialog::getExistingDirectory(parent, caption, QString(), QFileDialog::ShowDirsOnly);
}

std::optional<QString> QtDialogProvider::getText(QWidget *parent, const QString &title,
                                                 const QString &label)
{
    bool ok = false;
    const QString text = QInputDialog::getText(parent, title, label, QLineEdit::Normal, QString(), &ok);
    return ok ? std::optional<QString>(text) : std::nullopt;
}

std::optional<QString> QtDialogProvider::getMultiLineText(QWidget *parent, const QString &title,
                                                          const QString &label)
{
    bool ok = false;
    const QString text = QInputDialog::getMultiLineText(parent, title, label, QString(), &ok);
    return ok ? std::optional<QString>(text) : std::nullopt;
}

bool QtDialogProvider::askYesNo(QWidget *parent, const QString &title, const QString &text)
{
    // Closing the box without an answer is not Yes and so counts as no.
    return QMessageBox::question(parent, title, text, QMessageBox::Yes | QMessageBox::No,
                                 QMessageBox::NoButton)
           == QMessageBox::Yes;
}

} // namespace zelkor
