// The client transport against the real fpcserver binary.

#include "core/Base64.h"
#include "core/Exceptions.h"
#include "remote/Connection.h"
#include "remote/RemoteError.h"
#include "remote/ServerMethodCommand.h"
#include "support/Images.h"
#include "support/SharedServerTest.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonObject>
#include <functional>
#include <gtest/gtest.h>
#include <memory>

using remote::Connection;
using remote::ParamType;
using remote::ServerMethodCommand;

namespace {

// Builds a command on the given connection, adds the "TServerMethods2." prefix to the method name
// and prepares it at once so its parameter list is ready. Prepare can throw: an unknown name
// raises MethodNotFound, and a closed connection raises EConnectionError.
std::unique_ptr<ServerMethodCommand> Command(Connection& c, const QString& method)
{
    auto cmd = std::make_unique<ServerMethodCommand>(c);
    cmd->SetText(QStringLiteral("TServerMethods2.") + method);
    cmd->Prepare();
    return cmd;
}

// Logs in with the seed's first user through a raw command; returns its id.
int LoginAs(Connection& c, const support::SeedUser& user)
{
    auto cmd = Command(c, QStringLiteral("Login"));
    cmd->Parameters(0).SetWideString(user.name);
    cmd->Parameters(1).SetWideString(user.password);
    cmd->ExecuteUpdate();
    // Parameters(2) is Login's DataSets result. Its first list has one row for an accepted user,
    // so any other row count counts as a refusal.
    const auto& ds = TFDJSONDataSetsReader::GetListValue(cmd->Parameters(2).GetDataSets(), 0);
    if (ds.rows.size() != 1)
        throw std::runtime_error("login refused");
    return ds.Value(0, QStringLiteral("id")).toInt();
}

// Every test in this fixture opens its own Connection to the server the base fixture provides.
// Tests that kill, pause or restart a server start their own ServerProcess instead.
class TransportTest : public support::SharedServerTest
{
protected:
    void SetUp() override
    {
        connection.SetHostName(server->Host());
        connection.SetPort(server->Port());
        connection.Open();
    }

    Connection connection;
};

} // namespace

// A prepared command's parameters must follow the server's signature: the inputs come first, in
// order, and are not outputs. The result, when there is one, comes last as an output.
TEST_F(TransportTest, PreparedCommandsMatchEveryMethodSignature)
{
    using T = ParamType;
    struct Sig
    {
        const char* name;
        std::vector<ParamType> inputs;
        std::optional<ParamType> result;
    };
    // The six leading inputs shared by the three uploads. Through `with`, each upload gets a
    // seventh data input, so its result sits at index 7.
    const std::vector<T> upload{T::Text, T::Int32, T::Int32, T::Int32, T::Int32, T::Int64};
    const auto with = [](std::vector<T> v, T last) {
        v.push_back(last);
        return v;
    };
    const Sig table[] = {
        {"DSServerModuleCreate", {T::Json}, std::nullopt},
        {"DSServerModuleDestroy", {T::Json}, std::nullopt},
        {"RetornarProjetos", {}, T::DataSets},
        {"Login", {T::Text, T::Text}, T::DataSets},
        {"RetornaFotos360", {T::Text}, T::Text},
        {"RetornaLotes", {T::Text}, T::Text},
        {"RetornaLotesWKT", {T::Text}, T::DataSets},
        {"RetornaLotesNoGeom", {T::Text}, T::DataSets},
        {"RetornaFoto360Local", {T::Text, T::Text}, T::Text},
        {"RetornaObsLotes", {T::Text}, T::DataSets},
        {"RetornaCompLotes", {T::Text}, T::DataSets},
        {"RetornarImagemCortada", {T::Text, T::Int32}, T::Text},
        {"SubirImagemCortada", with(upload, T::Stream), T::Int32},
        {"SubirImagemCortada2", with(upload, T::Text), T::Int32},
        {"SubirImagemCortada3", with(upload, T::Text), T::Text},
        {"RetornarListaImagensCortadas", {T::Text, T::Int32}, T::DataSets},
        {"ExcluirImagemCortada", {T::Text, T::Int32, T::Int32, T::Int32}, T::Text},
        {"AlterarStatusLote", {T::Text, T::Int32, T::Int32, T::Int32, T::Int32}, T::Text},
    };
    for (const Sig& s : table) {
        SCOPED_TRACE(s.name);
        const auto cmd = Command(connection, QString::fromLatin1(s.name));
        const int n = static_cast<int>(s.inputs.size());
        // A method without a result, such as the two module events, has only its inputs. So for
        // DSServerModuleCreate the count is 1 + 0.
        ASSERT_EQ(cmd->ParameterCount(), n + (s.result ? 1 : 0));
        for (int i = 0; i < n; ++i) {
            EXPECT_EQ(cmd->Parameters(i).DataType(), s.inputs[static_cast<size_t>(i)]) << i;
            EXPECT_FALSE(cmd->Parameters(i).IsOutput());
        }
        if (s.result) {
            EXPECT_EQ(cmd->Parameters(n).DataType(), *s.result);
            EXPECT_TRUE(cmd->Parameters(n).IsOutput());
        }
    }
}

// Calls every method of the table with the seeded data and checks where each answer lands. A
// method with n inputs puts its result at Parameters(n).
TEST_F(TransportTest, EveryMethodAnswersThroughRawCommands)
{
    const int user = LoginAs(connection, server->User(0));
    const QString projeto = QStringLiteral("Quabeno");
    const auto run = [&](const char* method, const std::function<void(ServerMethodCommand&)>& set) {
        auto cmd = Command(connection, QString::fromLatin1(method));
        set(*cmd);
        cmd->ExecuteUpdate();
        return cmd;
    };

    auto projetos = run("RetornarProjetos", [](auto&) {});
    const auto& p = TFDJSONDataSetsReader::GetListValue(projetos->Parameters(0).GetDataSets(), 0);
    // The seed holds three projects, and the third row is Marvelo with id 3.
    ASSERT_EQ(p.rows.size(), 3);
    EXPECT_EQ(p.Value(2, QStringLiteral("nome")).toString(), QStringLiteral("Marvelo"));
    EXPECT_EQ(p.Value(2, QStringLiteral("id")).toInt(), 3);

    EXPECT_TRUE(run("RetornaFotos360", [&](auto& c) { c.Parameters(0).SetWideString(projeto); })
                    ->Parameters(1)
                    .GetWideString()
                    .contains(QStringLiteral("\"frame\":\"quabeno_0001\"")));
    EXPECT_TRUE(run("RetornaLotes", [&](auto& c) { c.Parameters(0).SetWideString(projeto); })
                    ->Parameters(1)
                    .GetWideString()
                    .contains(QStringLiteral("\"id\":101")));
    // These three methods answer in the same shape for the project: two parcels, with "status" as
    // field 1.
    for (const char* m : {"RetornaLotesWKT", "RetornaLotesNoGeom", "RetornaCompLotes"}) {
        auto cmd = run(m, [&](auto& c) { c.Parameters(0).SetWideString(projeto); });
        const auto& ds = TFDJSONDataSetsReader::GetListValue(cmd->Parameters(1).GetDataSets(), 0);
        EXPECT_EQ(ds.rows.size(), 2) << m;
        EXPECT_EQ(ds.FieldIndex(QStringLiteral("status")), 1) << m;
    }
    auto obs = run("RetornaObsLotes", [&](auto& c) { c.Parameters(0).SetWideString(projeto); });
    const auto& o = TFDJSONDataSetsReader::GetListValue(obs->Parameters(1).GetDataSets(), 0);
    ASSERT_EQ(o.rows.size(), 2);
    // The second field of the observations list has to arrive as Memo, not as plain text.
    EXPECT_EQ(o.fields[1].type, remote::FieldType::Memo);

    // The local photo path names the file under the server's local photo folder.
    QFile photo(server->LocalPhotoDir() + QStringLiteral("/marvelo_0001.jpg"));
    // A few bytes are enough for the file to exist. The starting bytes are the JPEG marker, and
    // the server is only asked for the file's path.
    ASSERT_TRUE(photo.open(QIODevice::WriteOnly));
    photo.write("\xFF\xD8\xFF jpeg");
    photo.close();
    auto local = run("RetornaFoto360Local", [](auto& c) {
        c.Parameters(0).SetWideString(QStringLiteral("Marvelo"));
        c.Parameters(1).SetWideString(QStringLiteral("marvelo_0001"));
    });
    // The comparison uses the canonical path, so a symlinked temporary folder cannot make equal
    // paths look different.
    EXPECT_EQ(local->Parameters(2).GetWideString(), QFileInfo(photo).canonicalFilePath());

    // The three uploads: stream and text forms, ids and message results.
    const QByteArray png = support::Png(8, 6, qRgb(200, 10, 10));
    const QString b64 = core::EncodeBase64(png);
    // Inputs 0 to 4 are fixed for every upload: project, the id passed in, parcel 101, the
    // logged-in user and project id 1. `data` then sets the size at 5 and the payload at 6, and
    // the result is read from 7.
    const auto upload = [&](const char* m, int id,
                            const std::function<void(ServerMethodCommand&)>& data) {
        return run(m, [&](auto& c) {
            c.Parameters(0).SetWideString(projeto);
            c.Parameters(1).SetInt32(id);
            c.Parameters(2).SetInt32(101);
            c.Parameters(3).SetInt32(user);
            c.Parameters(4).SetInt32(1);
            data(c);
        });
    };
    const int id1 = upload("SubirImagemCortada", 0,
                           [&](auto& c) {
                               // For the stream form, the size is the PNG's byte count. The text
                               // forms below pass the length of the Base64 text instead.
                               c.Parameters(5).SetInt64(png.size());
                               c.Parameters(6).SetStream(png);
                           })
                        ->Parameters(7)
                        .GetInt32();
    const int id2 = upload("SubirImagemCortada2", 0,
                           [&](auto& c) {
                               c.Parameters(5).SetInt64(b64.size());
                               c.Parameters(6).SetWideString(b64);
                           })
                        ->Parameters(7)
                        .GetInt32();
    EXPECT_GT(id1, 0);
    // The ids are checked to grow with each upload, so the second upload gets a larger id than the
    // first.
    EXPECT_GT(id2, id1);
    const QString message = upload("SubirImagemCortada3", 0,
                                   [&](auto& c) {
                                       c.Parameters(5).SetInt64(b64.size());
                                       c.Parameters(6).SetWideString(b64);
                                   })
                                ->Parameters(7)
                                .GetWideString();
    EXPECT_TRUE(message.contains(QStringLiteral("salva com sucesso"))) << message.toStdString();

    auto list = run("RetornarListaImagensCortadas", [&](auto& c) {
        c.Parameters(0).SetWideString(projeto);
        c.Parameters(1).SetInt32(101);
    });
    const auto& imgs = TFDJSONDataSetsReader::GetListValue(list->Parameters(2).GetDataSets(), 0);
    // Three rows are expected on parcel 101 because all three uploads went there. Row 0 is
    // expected to be the first upload, id1.
    ASSERT_EQ(imgs.rows.size(), 3);
    EXPECT_EQ(imgs.Value(0, QStringLiteral("id")).toInt(), id1);
    EXPECT_EQ(imgs.Value(0, QStringLiteral("lote_id")).toInt(), 101);
    EXPECT_TRUE(imgs.Value(0, QStringLiteral("dthr")).toDateTime().isValid());
    EXPECT_FALSE(imgs.Value(0, QStringLiteral("nome_foto")).toString().isEmpty());

    const QString stored = run("RetornarImagemCortada",
                               [&](auto& c) {
                                   c.Parameters(0).SetWideString(projeto);
                                   c.Parameters(1).SetInt32(id2);
                               })
                               ->Parameters(2)
                               .GetWideString();
    // The text returned for id2 must decode back to exactly the uploaded PNG. Its CR LF separated
    // lines must each be at most 76 characters long.
    EXPECT_EQ(core::DecodeBase64(stored), png);
    for (const QString& line : stored.split(QStringLiteral("\r\n")))
        EXPECT_LE(line.size(), 76);

    // Only a non-empty message result is checked here. Parameters(4) is the result after four
    // inputs.
    EXPECT_FALSE(run("ExcluirImagemCortada",
                     [&](auto& c) {
                         c.Parameters(0).SetWideString(projeto);
                         c.Parameters(1).SetInt32(id1);
                         c.Parameters(2).SetInt32(1);
                         c.Parameters(3).SetInt32(user);
                     })
                     ->Parameters(4)
                     .GetWideString()
                     .isEmpty());
    // Five inputs, so the message result is Parameters(5).
    EXPECT_FALSE(run("AlterarStatusLote",
                     [&](auto& c) {
                         c.Parameters(0).SetWideString(projeto);
                         c.Parameters(1).SetInt32(1);
                         c.Parameters(2).SetInt32(101);
                         c.Parameters(3).SetInt32(0);
                         c.Parameters(4).SetInt32(1);
                     })
                     ->Parameters(5)
                     .GetWideString()
                     .isEmpty());

    // The module events take a JSON object or null and answer nothing.
    auto created = run("DSServerModuleCreate", [](auto& c) {
        c.Parameters(0).SetJSONValue(QJsonObject{{QStringLiteral("type"), QStringLiteral("x")}});
    });
    // A method without a result keeps only its single input after execution.
    EXPECT_EQ(created->ParameterCount(), 1);
    run("DSServerModuleDestroy", [](auto& c) { c.Parameters(0).SetNull(); });
}

// The data set list read from an output belongs to the command and is replaced by the next call's
// answer. After a failed call it is cleared.
TEST_F(TransportTest, DataSetListBelongsToTheCommandUntilItsNextCall)
{
    auto cmd = Command(connection, QStringLiteral("Login"));
    cmd->Parameters(0).SetWideString(server->User(0).name);
    cmd->Parameters(1).SetWideString(server->User(0).password);
    cmd->ExecuteUpdate();
    // The pointer is read right after the call, while this command's list is still valid.
    const TFDJSONDataSets* first = cmd->Parameters(2).GetDataSets();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->Item(0).rows.size(), 1);

    // A wrong password is answered with an empty list, not with an error, so the second list has
    // zero rows.
    cmd->Parameters(1).SetWideString(QStringLiteral("wrong"));
    cmd->ExecuteUpdate();
    const TFDJSONDataSets* second = cmd->Parameters(2).GetDataSets();
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->Item(0).rows.size(), 0); // the answer of this call, not the kept one

    // A failing call leaves no list of an earlier call behind.
    LoginAs(connection, server->User(0));
    auto images = Command(connection, QStringLiteral("RetornarListaImagensCortadas"));
    images->Parameters(0).SetWideString(QStringLiteral("Quabeno"));
    images->Parameters(1).SetInt32(101);
    images->ExecuteUpdate();
    ASSERT_NE(images->Parameters(2).GetDataSets(), nullptr);
    // The project "Nenhum" makes the server raise an error. After the throw, the output has to be
    // null instead of holding the earlier list.
    images->Parameters(0).SetWideString(QStringLiteral("Nenhum"));
    EXPECT_THROW(images->ExecuteUpdate(), remote::ERemoteError);
    EXPECT_EQ(images->Parameters(2).GetDataSets(), nullptr);
}

TEST_F(TransportTest, ServerErrorsCarryTheServerMessageAndKeepTheConnection)
{
    LoginAs(connection, server->User(0));
    auto cmd = Command(connection, QStringLiteral("RetornarImagemCortada"));
    cmd->Parameters(0).SetWideString(QStringLiteral("Quabeno"));
    // No image with this id exists, so the server raises an error. Its message must come back word
    // for word with code ServerError.
    cmd->Parameters(1).SetInt32(999999);
    try {
        cmd->ExecuteUpdate();
        FAIL() << "no exception";
    } catch (const remote::ERemoteError& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("Imagem 999999 não encontrada."));
        EXPECT_EQ(e.Code(), remote::ErrorCode::ServerError);
    }
    // A server-side error is an answer, not a transport failure, so the same connection stays open
    // and serves the next call.
    EXPECT_TRUE(connection.Connected());
    EXPECT_NO_THROW(Command(connection, QStringLiteral("RetornarProjetos"))->ExecuteUpdate());
}

TEST_F(TransportTest, ParameterKindsOrdinalsAndMethodNamesAreChecked)
{
    auto cmd = Command(connection, QStringLiteral("Login"));
    // Input 0 of Login is Text, so setting it as Int32 is refused with ERemoteError.
    EXPECT_THROW(cmd->Parameters(0).SetInt32(1), remote::ERemoteError);
    // Parameter 2 holds DataSets, so reading it as a wide string is refused too.
    EXPECT_THROW(cmd->Parameters(2).GetWideString(), remote::ERemoteError);
    // Login has three parameters, indices 0 to 2, so 3 and -1 fall outside. They raise a different
    // exception type, EArgumentOutOfRange.
    EXPECT_THROW(cmd->Parameters(3), core::EArgumentOutOfRange);
    EXPECT_THROW(cmd->Parameters(-1), core::EArgumentOutOfRange);

    // An unknown method fails at Prepare with MethodNotFound and leaves the command unprepared.
    ServerMethodCommand unknown(connection);
    unknown.SetText(QStringLiteral("TServerMethods2.Nada"));
    try {
        unknown.Prepare();
        FAIL() << "no exception";
    } catch (const remote::ERemoteError& e) {
        EXPECT_EQ(e.Code(), remote::ErrorCode::MethodNotFound);
    }
    EXPECT_FALSE(unknown.Prepared());
    EXPECT_THROW(unknown.ExecuteUpdate(), remote::ERemoteError); // prepares again, fails again
}

// RetornaObsLotes is executed without setting its one input, and the server answers InvalidParams.
TEST_F(TransportTest, InputsNeverSetTravelAsNullAndAreRefused)
{
    LoginAs(connection, server->User(0));
    auto cmd = Command(connection, QStringLiteral("RetornaObsLotes"));
    try {
        cmd->ExecuteUpdate();
        FAIL() << "no exception";
    } catch (const remote::ERemoteError& e) {
        EXPECT_EQ(e.Code(), remote::ErrorCode::InvalidParams);
    }
}

// A Connection that was never opened is used here. Preparing raises EConnectionError, and the
// connection stays closed.
TEST(TransportConnection, CallsOnAClosedConnectionRaise)
{
    support::EnsureCoreApplication();
    Connection c;
    ServerMethodCommand cmd(c);
    cmd.SetText(QStringLiteral("TServerMethods2.RetornarProjetos"));
    EXPECT_THROW(cmd.Prepare(), remote::EConnectionError);
    EXPECT_FALSE(c.Connected());
}

// Checks the defaults: port 59045, context "datasnap/" and filters "{}". It also checks that the
// context and filter setters store exactly what they are given.
TEST(TransportConnection, SettingsWithoutEffectAreKept)
{
    support::EnsureCoreApplication();
    Connection c;
    EXPECT_EQ(c.Port(), 59045);
    EXPECT_EQ(c.DatasnapContext(), QStringLiteral("datasnap/"));
    EXPECT_EQ(c.Filters(), QStringLiteral("{}"));
    c.SetDatasnapContext(QStringLiteral("outro/"));
    c.SetFilters(QStringLiteral("{\"x\":1}"));
    EXPECT_EQ(c.DatasnapContext(), QStringLiteral("outro/"));
    EXPECT_EQ(c.Filters(), QStringLiteral("{\"x\":1}"));
}

// Kill9 frees the port, so the first Open fails with both Connected and Active false. The same
// Connection object must then open once the server is back on that port.
TEST(TransportConnection, ConnectAfterFailureConnects)
{
    support::EnsureCoreApplication();
    support::ServerProcess server;
    server.Start();
    const int port = server.Port();
    server.Kill9(); // nothing listens on the port now

    Connection c;
    c.SetHostName(server.Host());
    c.SetPort(port);
    c.SetTimeout(5000);
    EXPECT_THROW(c.Open(), remote::EConnectionError);
    EXPECT_FALSE(c.Connected());
    EXPECT_FALSE(c.Active());

    server.Restart();
    // The reconnect only proves something if the restarted server listens on the same port.
    ASSERT_EQ(server.Port(), port);
    ASSERT_NO_THROW(c.Open());
    EXPECT_TRUE(c.Connected());
    // The login must return the seeded user's id, showing that the reopened connection works end
    // to end.
    EXPECT_EQ(LoginAs(c, server.User(0)), server.User(0).id);
}

// The client talks to a ConnectionCutter on its own port, which forwards to the server.
// CutOnNextRequest drops the link when the next request passes through.
TEST(TransportConnection, DroppedCallRaisesAndTheNextCallResumesTheSession)
{
    support::EnsureCoreApplication();
    support::ServerProcess server;
    server.Start();
    support::ConnectionCutter cutter(server.Port());

    Connection c;
    c.SetHostName(server.Host());
    c.SetPort(cutter.Port());
    c.Open();
    LoginAs(c, server.User(0));
    const QString token = c.SessionToken();
    ASSERT_FALSE(token.isEmpty());

    auto projetos = Command(c, QStringLiteral("RetornarProjetos"));
    cutter.CutOnNextRequest();
    try {
        projetos->ExecuteUpdate();
        FAIL() << "no exception";
    } catch (const remote::EConnectionError& e) {
        // The drop message has to name the method whose call was cut.
        EXPECT_TRUE(
            e.Message().contains(QStringLiteral("caiu durante TServerMethods2.RetornarProjetos")))
            << e.Message().toStdString();
    }
    EXPECT_FALSE(c.Connected());

    // The same prepared command runs again on a new connection, still logged in.
    ASSERT_NO_THROW(projetos->ExecuteUpdate());
    EXPECT_EQ(projetos->Parameters(0).GetDataSets()->Item(0).rows.size(), 3);
    EXPECT_EQ(cutter.Accepted(), 2);
    EXPECT_EQ(c.SessionToken(), token);
}

// A server stopped by its pid keeps its sockets but answers nothing. A call
// whose request left says so, and its answer is still awaited and reported
// once the server goes on; a call that never left (its preparation or its
// reconnect fell silent first) says that.
TEST(TransportConnection, AStoppedServerTellsWhetherTheCallLeftAndItsLateAnswerComes)
{
    // The timeout is set to 2 s, and each failure is checked for that reason. RequestSent tells
    // apart calls whose request went out from calls that stalled earlier, during preparation or
    // while reconnecting.
    support::EnsureCoreApplication();
    support::ServerProcess server;
    server.Start();
    Connection c;
    c.SetHostName(server.Host());
    c.SetPort(server.Port());
    QStringList late;
    // Late answers are collected as "<method> answered" or "<method> closed". They are delivered
    // through the event loop, which waitForLate keeps running for up to 20 s until the wanted
    // count is reached.
    c.OnLateAnswer = [&](const QString& method, bool answered) {
        late << method + (answered ? QStringLiteral(" answered") : QStringLiteral(" closed"));
    };
    const auto waitForLate = [&](qsizetype count) {
        QElapsedTimer clock;
        clock.start();
        while (late.size() < count && clock.elapsed() < 20000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    };
    const auto expectFailure = [](const std::function<void()>& call, bool sent, const char* what) {
        try {
            call();
            ADD_FAILURE() << what << ": no exception";
        } catch (const remote::EConnectionError& e) {
            EXPECT_EQ(e.RequestSent(), sent) << what;
            EXPECT_TRUE(e.TimedOut()) << what;
            EXPECT_EQ(e.Reason(), QStringLiteral("sem resposta em 2 s")) << what;
        }
    };
    c.Open();
    LoginAs(c, server.User(0));
    auto projetos = Command(c, QStringLiteral("RetornarProjetos"));
    // The short timeout is set only after login, so a slow login cannot trip it.
    c.SetTimeout(2000); // a login may take longer on a busy machine
    // obs is left unprepared on purpose. Its ExecuteUpdate must prepare first, which sends an
    // rpc.describe request, and the method's own request never leaves.
    ServerMethodCommand obs(c);
    obs.SetText(QStringLiteral("TServerMethods2.RetornaObsLotes"));

    server.Pause();
    expectFailure([&] { obs.ExecuteUpdate(); }, false, "a preparation");
    server.Resume();
    waitForLate(1);
    // After the resume, the describe request that timed out still gets its answer, and it is
    // reported as late.
    EXPECT_EQ(late, QStringList{QStringLiteral("rpc.describe answered")});
    ASSERT_NO_THROW(projetos->ExecuteUpdate());

    server.Pause();
    // The first call goes out on the open connection and times out with its request sent. The
    // second call has to reconnect, and that reconnect stalls before the call is sent.
    expectFailure([&] { projetos->ExecuteUpdate(); }, true, "a call on the open connection");
    expectFailure([&] { projetos->ExecuteUpdate(); }, false, "a call that reconnects");
    // While the server is paused, nothing new can arrive, so the list still holds only the
    // describe answer.
    EXPECT_EQ(late.size(), 1);
    server.Resume();
    // Once the server resumes, two more answers arrive: the timed-out RetornarProjetos and the
    // stalled reconnect's rpc.resume. The list is sorted because their arrival order is not fixed.
    waitForLate(3);
    late.sort();
    EXPECT_EQ(late, (QStringList{QStringLiteral("TServerMethods2.RetornarProjetos answered"),
                                 QStringLiteral("rpc.describe answered"),
                                 QStringLiteral("rpc.resume answered")}));
    // The connection serves again, still logged in.
    ASSERT_NO_THROW(projetos->ExecuteUpdate());
    EXPECT_EQ(projetos->Parameters(0).GetDataSets()->Item(0).rows.size(), 3);
}

// A server that is not there: nothing left.
TEST(TransportConnection, ARefusedConnectionSaysNothingLeft)
{
    support::EnsureCoreApplication();
    support::ServerProcess server;
    server.Start();
    const int port = server.Port();
    server.Kill9();
    Connection c;
    c.SetHostName(server.Host());
    c.SetPort(port);
    try {
        c.Open();
        ADD_FAILURE() << "connected";
    } catch (const remote::EConnectionError& e) {
        // A refused connection fails at once: no request was sent, it did not time out, and the
        // reason names the host and port.
        EXPECT_FALSE(e.RequestSent());
        EXPECT_FALSE(e.TimedOut());
        EXPECT_EQ(e.Reason(), QStringLiteral("conexão recusada em 127.0.0.1:%1").arg(port));
    }
}

TEST(TransportConnection, ASessionTheServerForgotAsksForANewLogin)
{
    support::EnsureCoreApplication();
    support::ServerProcess server;
    server.Start();
    Connection c;
    c.SetHostName(server.Host());
    c.SetPort(server.Port());
    c.Open();
    LoginAs(c, server.User(0));
    auto projetos = Command(c, QStringLiteral("RetornarProjetos"));

    // Sessions outlive a restart (they are stored); a server started on
    // another database knows none of them.
    server.Kill9();
    // The server is restarted on a separate database file with the default seed, so it holds none
    // of the earlier sessions.
    server.SetExtraArguments({QStringLiteral("--db"),
                              server.DataDir() + QStringLiteral("/other.db"),
                              QStringLiteral("--seed"), support::ServerProcess::DefaultSeedFile()});
    server.Restart();
    // The call notices the closed connection, reconnects, finds its session
    // gone and is refused: the user has to log in again.
    try {
        projetos->ExecuteUpdate();
        FAIL() << "no exception";
    } catch (const remote::ERemoteError& e) {
        // The resume is refused with NotLoggedIn, and the stored token is cleared, so the next
        // login starts a fresh session that the same command can use.
        EXPECT_EQ(e.Code(), remote::ErrorCode::NotLoggedIn) << e.Message().toStdString();
    }
    EXPECT_TRUE(c.SessionToken().isEmpty());
    LoginAs(c, server.User(0));
    EXPECT_NO_THROW(projetos->ExecuteUpdate());
}
