#pragma once

// What the WMS peers of the demo and the tests share to run as processes on
// 127.0.0.1: free ports, a plain HTTP probe, the programs' paths, and files.

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QVector>
#include <sys/types.h>

namespace wmsdemo::detail {

[[noreturn]] void Fail(const QString& _text);
void WriteFile(const QString& _path, const QByteArray& _data);
/// The program found on the path, else _fallback when that is executable; empty when neither.
QString Program(const char* _name, const char* _fallback);
int FreePort();
/// One HTTP/1.0 GET on 127.0.0.1; the whole answer, or empty when none came.
QByteArray Get(int _port, const QByteArray& _target);
/// Processes whose parent is _parent.
QVector<pid_t> ChildrenOf(pid_t _parent);
void Pause(int _ms);
/// Starts _program with _arguments in a process group of its own, standard
/// input from /dev/null and both outputs to _log, with _environment
/// ("NAME=value") added to this process's own. Raises when it cannot start.
pid_t Spawn(const QString& _program, const QStringList& _arguments, const QString& _log,
            const QStringList& _environment = {});
/// Waits until a GET of _target on _port answers 200 with _mark in it (true),
/// or until _pid ends (_pid becomes -1) or _tries polls 20 ms apart passed.
bool WaitForAnswer(pid_t& _pid, int _port, const QByteArray& _target, const QByteArray& _mark,
                   int _tries);
/// A program's path (empty when not found) and the name to tell when it is missing.
using ProgramNeeded = QPair<QString, QString>;
/// Whether every program is there; _why (when given) names those that are not.
bool AllInstalled(const QList<ProgramNeeded>& _programs, QString* _why);
/// Sends _signal to the process group of _pid (nothing for no process).
void SignalGroup(pid_t _pid, int _signal);
/// Sends _pid SIGTERM and waits for its end at most _ms, then kills it.
void Terminate(pid_t _pid, int _ms);

} // namespace wmsdemo::detail
