#pragma once

// Helpers for the tests of the SDK stand-in and laser-preview: the library
// loaded by hand, a preview process in a private runtime directory, and
// readers for what the preview writes.

#include "beyondsdk.h"
#include "boardframe.h"
#include "previewprotocol.h"
#include "residentmemory.h"

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QMap>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

#include <array>
#include <cstring>
#include <dlfcn.h>
#include <signal.h>

// The SDK stand-in, resolved entry point by entry point as the binding does.
struct StandinLibrary
{
    void* handle = nullptr;
    std::array<BeyondSdk::PlainFn, BeyondSdk::kEntryPointCount> plain{};
    BeyondSdk::SendFrameFn sendFrame = nullptr;

    bool Load()
    {
        handle = dlopen(STANDIN_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr)
            return false;
        for (int i = 0; i < BeyondSdk::kEntryPointCount; ++i) {
            void* symbol = dlsym(handle, BeyondSdk::kEntryPointNames[size_t(i)]);
            if (symbol == nullptr)
                return false;
            plain[size_t(i)] = reinterpret_cast<BeyondSdk::PlainFn>(symbol);
        }
        sendFrame = reinterpret_cast<BeyondSdk::SendFrameFn>(dlsym(handle, "ldbSendFrame"));
        return true;
    }
    void Unload()
    {
        if (handle != nullptr)
            dlclose(handle);
        handle = nullptr;
    }
    int32_t Call(BeyondSdk::EntryPoint entry) const { return plain[size_t(entry)](); }
    int32_t Send(int zone, const QList<BeyondPoint>& points) const
    {
        return sendFrame(2, zone, 0, BeyondSdk::kImageName, int32_t(points.size()), points.constData(),
                         nullptr, 100, -1);
    }
};

// A laser-preview process. Its runtime directory decides the socket, so
// every test owns its own preview.
class PreviewProcess
{
public:
    explicit PreviewProcess(const QString& runtimeDir) : runtimeDir(runtimeDir) {}
    ~PreviewProcess() { Kill(); }
    PreviewProcess(const PreviewProcess&) = delete;
    PreviewProcess& operator=(const PreviewProcess&) = delete;

    // Starts `laser-preview --headless` with `arguments` and waits until it listens.
    bool Start(const QStringList& arguments = {})
    {
        Kill();
        process = std::make_unique<QProcess>();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeDir);
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        process->setProcessEnvironment(environment);
        process->start(QStringLiteral(LASER_PREVIEW_PATH),
                       QStringList{QStringLiteral("--headless")} + arguments);
        if (!process->waitForStarted(5000))
            return false;
        QElapsedTimer waited;
        waited.start();
        while (!errorText.contains("ready on") && waited.elapsed() < 10000) {
            if (process->state() != QProcess::Running)
                return false;
            process->waitForReadyRead(50);
            errorText += process->readAllStandardError();
        }
        return errorText.contains("ready on");
    }

    // Ends it with `signalNumber` and waits; the exit code, or -1 if it crashed or hung.
    int Stop(int signalNumber = SIGTERM, int timeoutMs = 10000)
    {
        if (!process || process->state() == QProcess::NotRunning)
            return process && process->exitStatus() == QProcess::NormalExit ? process->exitCode() : -1;
        ::kill(pid_t(process->processId()), signalNumber);
        if (!process->waitForFinished(timeoutMs))
            return -1;
        outputText += process->readAllStandardOutput();
        errorText += process->readAllStandardError();
        return process->exitStatus() == QProcess::NormalExit ? process->exitCode() : -1;
    }
    void Kill()
    {
        if (process && process->state() != QProcess::NotRunning) {
            process->kill();
            process->waitForFinished(5000);
        }
    }
    void Signal(int signalNumber) const { ::kill(pid_t(process->processId()), signalNumber); }
    bool Running() const { return process && process->state() == QProcess::Running; }
    qint64 Pid() const { return process ? process->processId() : 0; }
    QByteArray Output() const { return outputText; }
    QByteArray Errors()
    {
        if (process)
            errorText += process->readAllStandardError();
        return errorText;
    }

    // The --stats lines as key and value.
    QMap<QString, QString> Stats() const
    {
        QMap<QString, QString> stats;
        for (const QByteArray& line : outputText.split('\n')) {
            const qsizetype colon = line.indexOf(": ");
            if (colon > 0)
                stats.insert(QString::fromUtf8(line.left(colon)), QString::fromUtf8(line.mid(colon + 2)));
        }
        return stats;
    }

private:
    QString runtimeDir;
    std::unique_ptr<QProcess> process;
    QByteArray outputText;
    QByteArray errorText;
};

// The packets that --journal wrote: a little-endian 32-bit size before each.
inline QList<QByteArray> ReadJournal(const QString& path)
{
    QList<QByteArray> packets;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return packets;
    const QByteArray data = file.readAll();
    qsizetype at = 0;
    while (at + 4 <= data.size()) {
        const quint32 size = qFromLittleEndian<quint32>(data.constData() + at);
        if (at + 4 + qsizetype(size) > data.size())
            break;
        packets.append(data.mid(at + 4, size));
        at += 4 + qsizetype(size);
    }
    return packets;
}

inline uint16_t PacketType(const QByteArray& packet)
{
    if (packet.size() < qsizetype(sizeof(PreviewProtocol::Header)))
        return 0;
    return qFromLittleEndian<quint16>(packet.constData() + offsetof(PreviewProtocol::Header, type));
}

// Frames in the journal: the points as bytes, and the frame's header.
struct JournalFrame
{
    PreviewProtocol::FrameHeader header{};
    QByteArray points;
};

inline QList<JournalFrame> JournalFrames(const QList<QByteArray>& packets)
{
    QList<JournalFrame> frames;
    constexpr qsizetype offset = sizeof(PreviewProtocol::Header) + sizeof(PreviewProtocol::FrameHeader);
    for (const QByteArray& packet : packets) {
        if (PacketType(packet) != PreviewProtocol::MsgFrame || packet.size() < offset)
            continue;
        JournalFrame frame;
        std::memcpy(&frame.header, packet.constData() + sizeof(PreviewProtocol::Header), sizeof frame.header);
        frame.points = packet.mid(offset);
        frames.append(frame);
    }
    return frames;
}

inline QByteArray Bytes(const QList<BeyondPoint>& points)
{
    return QByteArray(reinterpret_cast<const char*>(points.constData()),
                      points.size() * qsizetype(sizeof(BeyondPoint)));
}

// Sanitizers hold freed memory back for a while, so resident memory says
// nothing about leaks or growth in their builds.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kMemoryIsMeaningful = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
inline constexpr bool kMemoryIsMeaningful = false;
#else
inline constexpr bool kMemoryIsMeaningful = true;
#endif
#else
inline constexpr bool kMemoryIsMeaningful = true;
#endif
