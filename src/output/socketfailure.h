#pragma once

#include <QAbstractSocket>
#include <QString>

// Why a socket could not be had, in a few lower-case words fit to follow a
// colon in a status line ("address in use"). Qt's own texts are sentences.
inline QString SocketFailureReason(const QAbstractSocket& socket)
{
    switch (socket.error()) {
    case QAbstractSocket::AddressInUseError:
        return QStringLiteral("address in use");
    case QAbstractSocket::SocketAccessError:
#ifdef Q_OS_WIN
        // Windows answers so for a port that another program holds for
        // itself alone, or that the system keeps back.
        return QStringLiteral("address in use");
#else
        return QStringLiteral("permission denied");
#endif
    case QAbstractSocket::SocketAddressNotAvailableError:
        return QStringLiteral("address not available");
    case QAbstractSocket::SocketResourceError:
        return QStringLiteral("out of sockets");
    case QAbstractSocket::UnsupportedSocketOperationError:
        return QStringLiteral("not supported here");
    case QAbstractSocket::NetworkError:
        return QStringLiteral("network error");
    default:
        break;
    }
    QString text = socket.errorString();
    if (!text.isEmpty())
        text[0] = text[0].toLower();
    if (text.endsWith(QLatin1Char('.')))
        text.chop(1);
    return text.isEmpty() ? QStringLiteral("unknown error") : text;
}
