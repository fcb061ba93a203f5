// What the per-application benchmarks share: two namespaces joined by a veth
// (198.51.100.1 in A, 198.51.100.2 in B), the flow mover helper started there as a
// server and as a sender, and a sender's run read to its end.
#pragma once

#include "general/date_time.h"
#include "support/booked_bytes.h"
#include "support/netns.h"
#include "support/test_env.h"

#include <QByteArray>
#include <QFileInfo>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

#include <unistd.h>

namespace quellix::bench {

// The flow mover helper's path.
inline QString MoverPath()
{
    return QFileInfo(test::HelperPath(QStringLiteral("flow_mover"))).canonicalFilePath();
}

// The two namespaces and their veth; not Ok() when they could not be set up.
inline test::TNetnsLab::TLink AddMoverLink(test::TNetnsLab& lab)
{
    return lab.AddLink(QStringLiteral("198.51.100"), false);
}

// Starts the mover as a server in ns ("tcp-serve ..." arguments) and answers its port
// once it says "ready PORT"; empty when it did not come up within a minute (generous:
// the runs that matter most are those beside a busy machine).
inline QString StartMoverServer(test::TNetnsLab& lab, const QString& ns, const QStringList& args,
                                std::unique_ptr<QProcess>& server)
{
    server = lab.Start(ns, MoverPath(), args);
    QByteArray ready;
    if (server && server->waitForReadyRead(60000))
        ready = server->readLine().trimmed();
    return ready.startsWith("ready ") ? QString::fromLatin1(ready.mid(6)) : QString();
}

// Reads a sending mover's output until its "done" line or its end, calling
// everySecond once a second meanwhile (the program's poll); what it says it moved.
inline test::TMoverDone AwaitSender(QProcess& sender, const std::function<void()>& everySecond)
{
    QByteArray output;
    uint64_t polled = GetTickCount64();
    while (!output.contains("done") && sender.state() != QProcess::NotRunning) {
        sender.waitForReadyRead(50);
        output += sender.readAllStandardOutput();
        if (GetTickCount64() - polled >= 1000) {
            polled = GetTickCount64();
            everySecond();
        }
    }
    return test::ParseMoverDone(output);
}

// The sender ends once it has moved all: its last connection closes and the last
// close notifications arrive.
inline void EndSender(QProcess& sender)
{
    sender.closeWriteChannel();
    sender.waitForFinished(60000);
    usleep(300000);
}

}  // namespace quellix::bench
