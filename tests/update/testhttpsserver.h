#pragma once

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QSslServer>
#include <QStringList>

// A small HTTPS file server on 127.0.0.1 for the update tests. Each request
// gets one response and the connection is closed.
class TestHttpsServer : public QObject
{
    Q_OBJECT

public:
    struct Resource
    {
        int status = 200;
        QByteArray body;
        // Content-Length announced; larger than the body cuts the download short.
        qsizetype announcedLength = -1;
    };

    // Loads the certificate and key (PEM files) and listens on a free port.
    bool Start(const QString& certificatePath, const QString& keyPath);
    quint16 Port() const { return server.serverPort(); }

    void Serve(const QString& path, const Resource& resource) { resources.insert(path, resource); }
    void Clear();
    // Paths requested so far, in order.
    const QStringList& Requests() const { return requests; }

private:
    void Accept();
    void Answer(QSslSocket* socket);

    QSslServer server;
    QHash<QString, Resource> resources;
    QStringList requests;
};
