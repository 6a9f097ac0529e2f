/*
 * Answers HTTPS requests from a table of canned resources kept by path, and records the paths
 * asked for. Start sets up TLS and listens; after that the event loop drives the work, as a
 * waiting connection reaches Accept, which passes its socket to Answer when bytes arrive. Answer
 * gathers the request in properties on the socket, so that connections do not mix, and then writes
 * one response. Sockets left open are remembered until Clear aborts them.
 */
#include "testhttpsserver.h"

#include <QFile>
#include <QHostAddress>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>

bool TestHttpsServer::Start(const QString& certificatePath, const QString& keyPath,
                            QSsl::KeyAlgorithm algorithm)
{
    QFile certificateFile(certificatePath);
    QFile keyFile(keyPath);
    if (!certificateFile.open(QIODevice::ReadOnly) || !keyFile.open(QIODevice::ReadOnly))
        return false;
    const QSslCertificate certificate(&certificateFile, QSsl::Pem);
    const QSslKey key(&keyFile, algorithm, QSsl::Pem);
    if (certificate.isNull() || key.isNull())
        return false;

    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setLocalCertificate(certificate);
    configuration.setPrivateKey(key);
    configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
    server.setSslConfiguration(configuration);
    connect(&server, &QSslServer::pendingConnectionAvailable, this, &TestHttpsServer::Accept);
    // Why a client got no answer, when the TLS side is at fault.
    connect(&server, &QSslServer::errorOccurred, this, [](QSslSocket* socket, QAbstractSocket::SocketError) {
        qWarning() << "test server:" << socket->errorString();
    });
    connect(&server, &QSslServer::sslErrors, this,
            [](QSslSocket*, const QList<QSslError>& errors) { qWarning() << "test server:" << errors; });
    return server.listen(QHostAddress::LocalHost, 0);
}

void TestHttpsServer::Clear()
{
    resources.clear();
    requests.clear();
    // A held socket may be gone already if its client hung up, which leaves a null QPointer.
    // deleteLater waits for the event loop, so abort does not destroy a socket in the middle of
    // this loop.
    for (const QPointer<QSslSocket>& socket : std::as_const(held)) {
        if (socket)
            socket->abort();
    }
    held.clear();
}

void TestHttpsServer::Accept()
{
    while (server.hasPendingConnections()) {
        auto* socket = qobject_cast<QSslSocket*>(server.nextPendingConnection());
        if (!socket)
            continue;
        connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QSslSocket::readyRead, this, [this, socket] { Answer(socket); });
        // Bytes may have arrived before readyRead was connected, and no signal would repeat for
        // them.
        Answer(socket);
    }
}

void TestHttpsServer::Answer(QSslSocket* socket)
{
    if (socket->property("answered").toBool())
        return;
    // A request can come in pieces, so the part read so far is kept until the blank line that ends
    // the headers.
    QByteArray request = socket->property("request").toByteArray() + socket->readAll();
    socket->setProperty("request", request);
    if (!request.contains("\r\n\r\n"))
        return;
    socket->setProperty("answered", true);

    const QList<QByteArray> words = request.left(request.indexOf("\r\n")).split(' ');
    const QString path = words.size() >= 2 ? QString::fromLatin1(words.at(1)) : QString();
    requests.append(path);

    Resource resource;
    const auto found = resources.constFind(path);
    if (found != resources.constEnd())
        resource = *found;
    else
        resource = Resource{404, QByteArrayLiteral("<html>Not found</html>"), -1};
    // A body of 10 bytes announced as 100 leaves the client waiting for 90 that never come; -1
    // announces the true size.
    const qsizetype length = resource.announcedLength >= 0 ? resource.announcedLength : resource.body.size();

    QByteArray response = "HTTP/1.1 " + QByteArray::number(resource.status) + " Status\r\n";
    response += "Content-Type: application/octet-stream\r\n";
    response += "Content-Length: " + QByteArray::number(length) + "\r\n";
    if (!resource.location.isEmpty())
        response += "Location: " + resource.location + "\r\n";
    response += "Connection: close\r\n\r\n";
    response += resource.body;
    socket->write(response);
    // disconnectFromHost still sends what write has queued before it closes.
    if (resource.keepOpen)
        held.append(socket);
    else
        socket->disconnectFromHost();
}
