#pragma once

// The operator window's combo boxes, found by object name, and what they list.
#include <QComboBox>
#include <QStringList>
#include <QWidget>

#include <cstdlib>

inline QComboBox* combo(QWidget& w, const char* name)
{
    auto* box = w.findChild<QComboBox*>(QString::fromLatin1(name));
    if (!box)
        qFatal("no combo box %s", name);
    return box;
}

inline QStringList items(QComboBox* box)
{
    QStringList texts;
    for (int i = 0; i < box->count(); ++i)
        texts << box->itemText(i);
    return texts;
}
