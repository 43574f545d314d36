#pragma once

#include "controller/dialogprovider.h"

#include <QList>
#include <QStringList>

#include <optional>

// The toolbar's questions answered from queues the test fills; every question is recorded.
// An empty queue answers like a cancelled dialog.
class ScriptedDialogs : public zelkor::DialogProvider {
public:
    QStringList directories;
    QList<std::optional<QString>> texts;
    QList<std::optional<QString>> multiLineTexts;
    QList<bool> answers;
    QStringList asked;  // "dir:<caption>", "text:<label>", "multi:<label>", "ask:<text>"

    QString chooseDirectory(QWidget *, const QString &caption) override
    {
        asked << "dir:" + caption;
        return directories.isEmpty() ? QString() : directories.takeFirst();
    }
    std::optional<QString> getText(QWidget *, const QString &, const QString &label) override
    {
        asked << "text:" + label;
        return texts.isEmpty() ? std::nullopt : texts.takeFirst();
    }
    std::optional<QString> getMultiLineText(QWidget *, const QString &, const QString &label) override
    {
        asked << "multi:" + label;
        return multiLineTexts.isEmpty() ? std::nullopt : multiLineTexts.takeFirst();
    }
    bool askYesNo(QWidget *, const QString &, const QString &text) override
    {
        asked << "ask:" + text;
        return !answers.isEmpty() && answers.takeFirst();
    }
};
