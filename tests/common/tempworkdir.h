#pragma once

#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

// Makes a fresh, empty working directory current for as long as it lives, so
// each test sees its own ".pong".
class TempWorkDir
{
public:
    TempWorkDir() : previous(QDir::currentPath())
    {
        QVERIFY2(dir.isValid(), "cannot create a temporary directory");
        QVERIFY(QDir::setCurrent(dir.path()));
    }
    ~TempWorkDir() { QDir::setCurrent(previous); }
    TempWorkDir(const TempWorkDir&) = delete;
    TempWorkDir& operator=(const TempWorkDir&) = delete;

    QString path() const { return dir.path(); }
    QString filePath(const QString& name) const { return dir.filePath(name); }

private:
    QString previous;
    QTemporaryDir dir;
};
