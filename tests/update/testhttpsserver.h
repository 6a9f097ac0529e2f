#pragma once

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSslServer>
#include <QSslSocket>
#include <QStringList>

#include <utility>

// A small HTTPS file server on 127.0.0.1 for the update tests. Each request
// gets one response and the connection is closed.
class TestHttpsServer : public QObject
{
    Q_OBJECT

public:
    struct Resource
    {
        Resource(int status = 200, QByteArray body = {}, qsizetype announcedLength = -1)
            : status(status), body(std::move(body)), announcedLength(announcedLength)
        {
        }
        // body, announced as announcedLength, on a connection that then stays open.
        static Resource Stalling(QByteArray body, qsizetype announcedLength)
        {
            Resource resource(200, std::move(body), announcedLength);
            resource.keepOpen = true;
            return resource;
        }

        int status = 200;
        QByteArray body;
        // Content-Length announced; larger than the body cuts the download short.
        qsizetype announcedLength = -1;
        // Sent as the Location header (with a 3xx status, a redirect).
        QByteArray location;
        // The connection stays open after the body: a server that stalls.
        bool keepOpen = false;
    };

    // Loads the certificate and key (PEM files) and listens on a free port.
    bool Start(const QString& certificatePath, const QString& keyPath,
               QSsl::KeyAlgorithm algorithm = QSsl::Ec);
    quint16 Port() const { return server.serverPort(); }

    void Serve(const QString& path, const Resource& resource) { resources.insert(path, resource); }
    // Forgets the resources and requests and closes the connections kept open.
    void Clear();
    // Paths requested so far, in order.
    const QStringList& Requests() const { return requests; }

private:
    void Accept();
    void Answer(QSslSocket* socket);

    QSslServer server;
    QHash<QString, Resource> resources;
    QStringList requests;
    QList<QPointer<QSslSocket>> held;
};
