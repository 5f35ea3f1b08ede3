// The client side of the remote methods against a peer on 127.0.0.1 that
// answers each request with the next piece of the input. The first byte picks
// the proxy method (and, bit 7, that it is called twice); the pieces follow,
// separated by the byte 0x1E. A piece that starts with "R" is written as it
// is; any other is a frame payload (the peer writes its length first). The
// peer closes the connection when a piece holds no whole frame or no piece is
// left. The first call describes the method, the next runs it.
// Held: a call that returns has read an answer to that very request (its id,
// a result and no error) and returns that result; every failure is one of the
// transport's errors; a data-set list survives its JSON form, and data set 0
// goes into a memory table whole, as the data module puts it there.

#include "../support/LoopbackPeer.h"
#include "ClientClassesUnit1.h"
#include "core/Exceptions.h"
#include "data/MemTable.h"
#include "remote/Connection.h"
#include "remote/Wire.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QtEndian>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace {

[[noreturn]] void Fail(const char* what, const QString& detail = QString())
{
    std::fprintf(stderr, "%s %s\n", what, detail.toUtf8().constData());
    std::abort();
}

// One request the peer read and the frame it answered with (none when the
// piece held no whole frame).
struct Exchange
{
    QJsonObject request;
    std::optional<QByteArray> answer;
};

class Peer
{
public:
    Peer() : FSocket([this](int fd) { Serve(fd); }) {}

    int Port() const { return FSocket.Port(); }

    void Begin(std::deque<std::string> pieces)
    {
        std::lock_guard lock(FMutex);
        FPieces = std::move(pieces);
        FLog.clear();
    }
    // Waits until the peer holds no connection, then hands over what it saw.
    std::vector<Exchange> End()
    {
        std::unique_lock lock(FMutex);
        FIdle.wait(lock, [this] { return !FBusy; });
        FPieces.clear();
        return std::move(FLog);
    }

private:
    void Serve(int fd)
    {
        {
            std::lock_guard lock(FMutex);
            FBusy = true;
        }
        while (ServeOne(fd)) {
        }
        std::lock_guard lock(FMutex);
        FBusy = false;
        FIdle.notify_all();
    }

    bool ServeOne(int fd)
    {
        char head[4];
        if (!fuzzpeer::LoopbackPeer::ReadExactly(fd, head, 4))
            return false;
        const quint32 n = qFromBigEndian<quint32>(head);
        if (n > remote::wire::MaxFrameSize)
            return false;
        std::string payload(n, '\0');
        if (!fuzzpeer::LoopbackPeer::ReadExactly(fd, payload.data(), n))
            return false;
        // The JSON part ends at the first NUL; attached texts follow it.
        const QByteArray json = QByteArray::fromStdString(payload.substr(0, payload.find('\0')));
        std::string piece;
        {
            std::lock_guard lock(FMutex);
            if (FPieces.empty())
                return false;
            piece = std::move(FPieces.front());
            FPieces.pop_front();
        }
        std::string bytes;
        if (!piece.empty() && piece[0] == 'R') {
            bytes = piece.substr(1);
        } else {
            char len[4];
            qToBigEndian(quint32(piece.size()), len);
            bytes = std::string(len, 4) + piece;
        }
        Exchange e{QJsonDocument::fromJson(json).object(), std::nullopt};
        bool whole = false;
        if (bytes.size() >= 4) {
            const quint32 m = qFromBigEndian<quint32>(bytes.data());
            if (m <= remote::wire::MaxFrameSize && 4ull + m <= bytes.size()) {
                e.answer = QByteArray(bytes.data() + 4, qsizetype(m));
                whole = true;
            }
        }
        {
            std::lock_guard lock(FMutex);
            FLog.push_back(std::move(e));
        }
        return fuzzpeer::LoopbackPeer::WriteAll(fd, bytes.data(), bytes.size()) && whole;
    }

    std::mutex FMutex;
    std::condition_variable FIdle;
    bool FBusy = false;
    std::deque<std::string> FPieces;
    std::vector<Exchange> FLog;
    fuzzpeer::LoopbackPeer FSocket; // last: its thread calls Serve
};

Peer& ThePeer()
{
    static Peer peer;
    return peer;
}

// What the last exchange of a method says the call must have returned.
QJsonValue ResultOf(const std::vector<Exchange>& log, const QString& method)
{
    for (auto it = log.rbegin(); it != log.rend(); ++it) {
        if (it->request.value(QStringLiteral("method")).toString() != method)
            continue;
        if (!it->answer)
            Fail("a call returned without a whole answer", method);
        QJsonParseError err{};
        const QJsonDocument doc = QJsonDocument::fromJson(*it->answer, &err);
        const QJsonObject o = doc.object();
        if (err.error != QJsonParseError::NoError || !doc.isObject())
            Fail("a call returned on an answer that is not JSON-RPC", method);
        if (o.value(QStringLiteral("id")).toInteger(-1) !=
            it->request.value(QStringLiteral("id")).toInteger(-2))
            Fail("a call returned on the answer to another call", method);
        if (o.value(QStringLiteral("error")).isObject() || !o.contains(QStringLiteral("result")))
            Fail("a call returned on an error or on no result", method);
        return o.value(QStringLiteral("result"));
    }
    Fail("a call returned without asking the server", method);
}

void CheckCell(const core::Variant& got, const QVariant& given)
{
    const core::Variant want = !given.isValid() || given.isNull()
                                   ? core::Variant::MakeNull()
                                   : core::Variant::FromQVariant(given);
    if (got.IsEmpty() != want.IsEmpty() || (!got.IsEmpty() && got.AsString() != want.AsString()))
        Fail("a cell of the memory table is not the data set's");
}

// Data set 0 into a table as the data module does: close, append, open; then
// appended again to the open table.
void CheckTable(const TFDJSONDataSets* list)
{
    if (list == nullptr)
        return;
    if (TFDJSONDataSets::FromJson(list->ToJson()) != *list)
        Fail("a data-set list does not survive its JSON form");
    if (list->Count() == 0)
        return;
    const remote::DataSet& ds = TFDJSONDataSetsReader::GetListValue(list, 0);
    TFDMemTable table;
    table.Close();
    try {
        table.AppendData(ds);
    } catch (const data::EDatabaseError&) {
        return; // two fields of one name
    }
    table.Open();
    if (table.FieldCount() != ds.fields.size() || table.RecordCount() != ds.rows.size())
        Fail("the memory table has another shape than the data set");
    int walked = 0;
    for (table.First(); !table.Eof(); table.Next())
        ++walked;
    if (walked != ds.rows.size())
        Fail("the rows walked are not the rows appended");
    for (int r = 0; r < ds.rows.size(); ++r)
        for (int f = 0; f < ds.fields.size(); ++f)
            CheckCell(table.CellValue(r, f), ds.rows[r][f]);
    table.AppendData(ds);
    if (table.RecordCount() != 2 * ds.rows.size())
        Fail("an open table did not take the rows after its own");
}

void CheckText(const std::vector<Exchange>& log, const char* method, const QString& got)
{
    if (ResultOf(log, QStringLiteral("TServerMethods2.") + QLatin1String(method)).toString() != got)
        Fail("a text result is not the server's", QLatin1String(method));
}

void CheckNumber(const std::vector<Exchange>& log, const char* method, qint64 got)
{
    if (ResultOf(log, QStringLiteral("TServerMethods2.") + QLatin1String(method)).toInteger() !=
        got)
        Fail("a number result is not the server's", QLatin1String(method));
}

void CheckList(const std::vector<Exchange>& log, const char* method, const TFDJSONDataSets* got)
{
    const QJsonValue r = ResultOf(log, QStringLiteral("TServerMethods2.") + QLatin1String(method));
    if (r.isNull() != (got == nullptr) || (got && TFDJSONDataSets::FromJson(r.toObject()) != *got))
        Fail("a data-set result is not the server's", QLatin1String(method));
    CheckTable(got);
}

// One call of the proxy method `which`; checks its result against the log.
// Returns a checker to run once the peer's log is complete.
std::function<void(const std::vector<Exchange>&)> Call(TServerMethods2Client& proxy, int which)
{
    const QString project = QStringLiteral("quabeno3");
    switch (which) {
    case 0: {
        const TFDJSONDataSets* l = proxy.RetornarProjetos();
        const TFDJSONDataSets copy = l ? *l : TFDJSONDataSets();
        return
            [l, copy](const auto& log) { CheckList(log, "RetornarProjetos", l ? &copy : nullptr); };
    }
    case 1: {
        const TFDJSONDataSets* l = proxy.Login(QStringLiteral("operador"), QStringLiteral("s"));
        const TFDJSONDataSets copy = l ? *l : TFDJSONDataSets();
        return [l, copy](const auto& log) { CheckList(log, "Login", l ? &copy : nullptr); };
    }
    case 2: {
        const QString t = proxy.RetornaFotos360(project);
        return [t](const auto& log) { CheckText(log, "RetornaFotos360", t); };
    }
    case 3: {
        const QString t = proxy.RetornarImagemCortada(project, 7);
        return [t](const auto& log) { CheckText(log, "RetornarImagemCortada", t); };
    }
    case 4: {
        core::TMemoryStream png(QByteArray("\x89PNG\r\n\x1a\n", 8));
        const qint32 n = proxy.SubirImagemCortada(project, 0, 17, 2, 1, png.Size(), png);
        return [n](const auto& log) { CheckNumber(log, "SubirImagemCortada", n); };
    }
    case 5: {
        // Long enough to travel after the JSON part of the frame.
        const QString big(remote::wire::MinAttachedText + 3, QLatin1Char('Q'));
        const QString t = proxy.SubirImagemCortada3(project, 0, 17, 2, 1, big.size(), big);
        return [t](const auto& log) { CheckText(log, "SubirImagemCortada3", t); };
    }
    case 6: {
        const TFDJSONDataSets* l = proxy.RetornarListaImagensCortadas(project, 17);
        const TFDJSONDataSets copy = l ? *l : TFDJSONDataSets();
        return [l, copy](const auto& log) {
            CheckList(log, "RetornarListaImagensCortadas", l ? &copy : nullptr);
        };
    }
    default: {
        const QString t = proxy.AlterarStatusLote(project, 1, 17, 0, 2);
        return [t](const auto& log) { CheckText(log, "AlterarStatusLote", t); };
    }
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    static QCoreApplication app(*argc, *argv);
    ThePeer();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    std::deque<std::string> pieces;
    std::string piece;
    for (size_t i = 1; i < size; ++i) {
        if (data[i] == 0x1E) {
            pieces.push_back(std::move(piece));
            piece.clear();
        } else {
            piece += char(data[i]);
        }
    }
    pieces.push_back(std::move(piece));
    Peer& peer = ThePeer();
    peer.Begin(std::move(pieces));

    std::vector<std::function<void(const std::vector<Exchange>&)>> checks;
    {
        remote::Connection connection;
        connection.SetHostName(QStringLiteral("127.0.0.1"));
        connection.SetPort(peer.Port());
        connection.SetTimeout(5000);
        try {
            connection.Open();
            TServerMethods2Client proxy(&connection, (data[0] & 0x40) == 0);
            for (int round = 0; round < ((data[0] & 0x80) ? 2 : 1); ++round) {
                checks.clear(); // a second call's answer is the one to hold
                checks.push_back(Call(proxy, data[0] & 7));
            }
        } catch (const core::Exception&) {
            checks.clear();
        }
    }
    const std::vector<Exchange> log = peer.End();
    for (const auto& check : checks)
        check(log);
    return 0;
}
