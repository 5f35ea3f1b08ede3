#include "PeerProcess.h"

#include "WmsProcess.h"

#include <QDir>
#include <csignal>

namespace wmsdemo {

PeerProcess::PeerProcess(const QString& _dir, std::unique_ptr<const PeerProgram> _program)
    : FDir(QDir(_dir).absolutePath()), FProgram(std::move(_program))
{
}

PeerProcess::~PeerProcess()
{
    Stop();
}

void PeerProcess::Start()
{
    QString why;
    if (!FProgram->Installed(&why))
        detail::Fail(why);
    // A free port may be taken between the probe and the server's bind: try again.
    for (int attempt = 0; attempt < 3; ++attempt)
        if (Launch())
            return;
    detail::Fail(FProgram->Name() + QStringLiteral(" did not come up: ") + FProgram->Log(FDir));
}

bool PeerProcess::Launch()
{
    FPort = detail::FreePort();
    FPid = FProgram->Spawn(FDir, FPort);
    const PeerProgram::Probe probe = FProgram->ReadyProbe(FDir);
    if (detail::WaitForAnswer(FPid, FPort, probe.Target, probe.Mark, probe.Tries))
        return true;
    Stop();
    return false;
}

void PeerProcess::Pause()
{
    detail::SignalGroup(FPid, SIGSTOP);
}

void PeerProcess::Resume()
{
    detail::SignalGroup(FPid, SIGCONT);
}

void PeerProcess::Stop()
{
    if (FPid <= 0)
        return;
    // A stopped server cannot act on its end.
    detail::SignalGroup(FPid, SIGCONT);
    FProgram->End(FPid);
    detail::SignalGroup(FPid, SIGKILL);
    FPid = -1;
}

} // namespace wmsdemo
