// A BEYONDIOx64.dll planted in the working directory or on PATH is never
// loaded: the binding loads by absolute path only, and the process-wide
// restriction that main sets keeps bare-name loads away from both as well.
// The executable lives in a folder without the library; a copy of the SDK
// double under another name ("planted.dll") beside it is what gets planted.
#include "beyondsdklibrary.h"
#include "dllsearch.h"

#include <QtTest>

#include <windows.h>

namespace {

QString plantedSource()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/planted.dll");
}

bool sdkModuleLoaded()
{
    return GetModuleHandleW(L"BEYONDIOx64.dll") != nullptr ||
           GetModuleHandleW(L"BEYONDIOx64.dll.dll") != nullptr;
}

// Makes the working directory a fresh folder and gives it back on
// destruction, with PATH as it was.
class PlantedFolder
{
public:
    PlantedFolder() : previous(QDir::currentPath()), path(qgetenv("PATH")) {}
    ~PlantedFolder()
    {
        QDir::setCurrent(previous);
        qputenv("PATH", path);
    }
    PlantedFolder(const PlantedFolder&) = delete;
    PlantedFolder& operator=(const PlantedFolder&) = delete;

    bool plant(const QString& name) { return QFile::copy(plantedSource(), folder.filePath(name)); }
    bool enterAsWorkingDirectory() { return QDir::setCurrent(folder.path()); }
    void prependToPath()
    {
        qputenv("PATH", QDir::toNativeSeparators(folder.path()).toLocal8Bit() + ';' + path);
    }
    QString filePath(const QString& name) const { return folder.filePath(name); }

private:
    QTemporaryDir folder;
    QString previous;
    QByteArray path;
};

} // namespace

class TestBadBeyDllSearch : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY2(QFileInfo::exists(plantedSource()), qPrintable(plantedSource()));
        QVERIFY2(
            !QFileInfo::exists(QCoreApplication::applicationDirPath() + QStringLiteral("/BEYONDIOx64.dll")),
            "the test's own folder must hold no SDK library");
        QVERIFY(!sdkModuleLoaded());
    }

    void searchedOnlyByAbsolutePath()
    {
        const QStringList paths = QtBeyondSdkLibrary::SearchPaths();
        QVERIFY(!paths.isEmpty());
        QCOMPARE(paths.first(),
                 QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("BEYONDIOx64.dll")));
        for (const QString& path : paths) {
            QVERIFY2(QDir::isAbsolutePath(path), qPrintable(path));
            QCOMPARE(QFileInfo(path).fileName(), QStringLiteral("BEYONDIOx64.dll"));
        }
    }

    // Runs before anything restricts the process's search, so only the
    // binding's own choice of paths keeps the planted file out.
    void bindingPassesPlantedLibrariesBy_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("onPath");
        QTest::newRow("library in the working directory") << "BEYONDIOx64.dll" << false;
        QTest::newRow("doubled suffix in the working directory") << "BEYONDIOx64.dll.dll" << false;
        QTest::newRow("library on PATH") << "BEYONDIOx64.dll" << true;
        QTest::newRow("doubled suffix on PATH") << "BEYONDIOx64.dll.dll" << true;
    }

    void bindingPassesPlantedLibrariesBy()
    {
        QFETCH(QString, name);
        QFETCH(bool, onPath);
        PlantedFolder planted;
        QVERIFY(planted.plant(name));
        if (onPath)
            planted.prependToPath();
        else
            QVERIFY(planted.enterAsWorkingDirectory());

        QtBeyondSdkLibrary library;
        QVERIFY(!library.Load());
        QVERIFY(!sdkModuleLoaded());
    }

    void restrictedSearchPassesPlantedLibrariesBy()
    {
        PlantedFolder inWorkingDirectory;
        QVERIFY(inWorkingDirectory.plant(QStringLiteral("BEYONDIOx64.dll")));
        QVERIFY(inWorkingDirectory.enterAsWorkingDirectory());
        PlantedFolder onPath;
        QVERIFY(onPath.plant(QStringLiteral("BEYONDIOx64.dll")));
        onPath.prependToPath();

        // Without the restriction the loader's own search finds the plant;
        // this shows the planted file is a loadable library.
        HMODULE found = LoadLibraryW(L"BEYONDIOx64.dll");
        QVERIFY(found);
        FreeLibrary(found);
        QVERIFY(!sdkModuleLoaded());

        QVERIFY(restrictDllSearch());
        found = LoadLibraryW(L"BEYONDIOx64.dll");
        if (found)
            FreeLibrary(found);
        QVERIFY(!found);
        QtBeyondSdkLibrary library;
        QVERIFY(!library.Load());
        QVERIFY(!sdkModuleLoaded());
    }

    void libraryBesideTheExecutableIsLoaded()
    {
        const QString beside =
            QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("BEYONDIOx64.dll"));
        QVERIFY(QFile::copy(plantedSource(), beside));
        const auto removeCopy = qScopeGuard([&] { QFile::remove(beside); });
        PlantedFolder planted;
        QVERIFY(planted.enterAsWorkingDirectory());
        {
            QtBeyondSdkLibrary library;
            QVERIFY(library.Load());
            QCOMPARE(library.FileName(), beside);
            QVERIFY(sdkModuleLoaded());
        }
        QVERIFY(!sdkModuleLoaded());
    }
};

QTEST_GUILESS_MAIN(TestBadBeyDllSearch)
#include "tst_badbey_dllsearch.moc"
