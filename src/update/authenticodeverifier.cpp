#include "installerverifier.h"

#include "updatelog.h"

#include "authenticode_win.h"
#include "heldfile.h"

#include <QDebug>
#include <QDir>
#include <QEventLoop>
#include <QThread>

#include <memory>

bool AuthenticodeVerifier::InstallerTrusted(const HeldFile& installer) const
{
    const std::wstring path = QDir::toNativeSeparators(installer.Path()).toStdWString();
    const std::wstring name = publisher.toStdWString();
    const QByteArray keyHash = publisherKeySha256;
    void* const handle = installer.NativeHandle();

    // Revocation checks go to the network and can take long: the check runs in
    // a thread of its own while the window goes on. The result is read only
    // after the thread has ended.
    bool trusted = false;
    const std::unique_ptr<QThread> worker(QThread::create([&] {
        trusted = AuthenticodeSignedBy(
            handle, path.c_str(), name.c_str(),
            keyHash.size() == 32 ? reinterpret_cast<const unsigned char*>(keyHash.constData()) : nullptr);
    }));
    QEventLoop loop;
    QObject::connect(worker.get(), &QThread::finished, &loop, &QEventLoop::quit);
    worker->start();
    if (!worker->isFinished())
        loop.exec();
    worker->wait();

    if (!trusted)
        qCDebug(lcUpdate, "Installer refused: no valid signature of the publisher");
    return trusted;
}
