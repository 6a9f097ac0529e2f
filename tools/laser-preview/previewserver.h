#pragma once

#include "previewprotocol.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>

#include <memory>
#include <vector>

class QSocketNotifier;

// The preview's end of the socket. Only processes of this user may connect
// (checked with the peer's credentials), and every packet is checked whole
// before anything of it is used: a malformed one is dropped with a log line.
// Memory stays fixed: one receive buffer and a bounded number of clients.
class PreviewServer : public QObject
{
    Q_OBJECT

public:
    static constexpr int kMaxClients = 8;

    PreviewServer(int build, int zones, QObject* parent = nullptr);
    ~PreviewServer() override;

    // Takes the single-instance lock and listens on the socket.
    bool Listen(QString* error);
    QString SocketPath() const { return socketPath; }

    int ClientCount() const { return int(clients.size()); }
    quint64 RejectedMessages() const { return rejected; }
    quint64 FramesLost() const { return framesLost; }

    // Asks a running preview of this user for its status; true when one
    // answers within timeoutMs.
    static bool ProbeRunning(int timeoutMs);

signals:
    // `points` holds `count` records and is valid only during the call;
    // `sentNs` is when the program sent it (CLOCK_REALTIME).
    void frameReceived(int zone, const BeyondPoint* points, int count, qint64 sentNs);
    void outputChanged(bool enabled);
    void blackout();
    void clientsChanged(int count);
    void callStatsReceived(quint32 calls, quint32 slowestCallUs);
    // Every accepted packet as received, for the journal.
    void messageAccepted(const QByteArray& packet);

private:
    struct Client;

    void Accept();
    void Read(Client* client);
    void Handle(Client* client, const unsigned char* data, size_t size, qint64 sentNs);
    void Reject(Client* client, const QString& reason);
    // True while this second's budget of refused-connection log lines lasts.
    bool LogRefusal();
    void Drop(Client* client);
    void SendStatus();
    bool SendStatus(int fd) const;

    const int build;
    const int zones;
    QString socketPath;
    int lockFd = -1;
    int listenFd = -1;
    QSocketNotifier* listenNotifier = nullptr;
    std::vector<std::unique_ptr<Client>> clients;
    std::vector<BeyondPoint> receiveBuffer; // aligned for the points of a frame
    QTimer statusTimer;
    quint64 rejected = 0;
    quint64 framesLost = 0;
    QElapsedTimer refusalLogWindow;
    int refusalsLogged = 0;
    quint64 refusalsUnlogged = 0;
};
