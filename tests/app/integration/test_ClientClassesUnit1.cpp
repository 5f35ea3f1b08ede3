#include "ClientFixture.h"
#include "core/Base64.h"
#include "remote/RemoteError.h"

#include <QFile>

using itest::ServerTest;
using support::Png;

namespace {

QString Names(const TFDJSONDataSets* list, const char* field)
{
    QStringList out;
    const remote::DataSet& ds = TFDJSONDataSetsReader::GetListValue(list, 0);
    for (int r = 0; r < ds.rows.size(); ++r)
        out << ds.Value(r, QLatin1String(field)).toString();
    return out.join(QLatin1Char(','));
}

class ClientProxyTest : public ServerTest
{
protected:
    void SetUp() override
    {
        ServerTest::SetUp();
        made = std::make_unique<TClientModule1>();
    }
    void TearDown() override
    {
        made.reset();
        ServerTest::TearDown();
    }
    TServerMethods2Client& Proxy() { return *module().ServerMethods2Client(); }
    TClientModule1& module() { return *made; }
    void LogIn()
    {
        const TFDJSONDataSets* users = Proxy().Login(server.User(0).name, server.User(0).password);
        ASSERT_EQ(Names(users, "nome"), server.User(0).name);
    }
    std::unique_ptr<TClientModule1> made;
};

TEST_F(ClientProxyTest, ModuleStartsClosedAndMakesOneProxyOnFirstUse)
{
    EXPECT_TRUE(module().InstanceOwner());
    EXPECT_EQ(module().ServerMethods2ClientIfMade(), nullptr);
    EXPECT_FALSE(module().SQLConnection1().Active());
    EXPECT_EQ(module().SQLConnection1().Port(), server.Port());
    EXPECT_EQ(module().DriverName(), QStringLiteral("DataSnap"));
    EXPECT_EQ(module().SQLConnection1().DatasnapContext(), QStringLiteral("datasnap/"));
    EXPECT_EQ(module().SQLConnection1().Filters(), QStringLiteral("{}"));

    TServerMethods2Client* first = module().ServerMethods2Client();
    EXPECT_TRUE(module().SQLConnection1().Active());
    LogIn();
    EXPECT_EQ(module().ServerMethods2Client(), first);
}

TEST(ClientProxy, NilConnectionIsRefused)
{
    try {
        TServerMethods2Client proxy(nullptr);
        FAIL() << "no exception";
    } catch (const core::EInvalidOperation& e) {
        EXPECT_EQ(
            e.Message(),
            QStringLiteral("Connection cannot be nil.  Make sure the connection has been opened."));
    }
}

TEST_F(ClientProxyTest, EveryMethodRoundTrips)
{
    // Login: a refused attempt brings no rows, a good one the user's row.
    EXPECT_EQ(Names(Proxy().Login(QStringLiteral("operador"), QStringLiteral("errada")), "nome"),
              QString());
    // The password as the user name: refused as well.
    EXPECT_EQ(Names(Proxy().Login(server.User(0).password, server.User(0).name), "nome"),
              QString());
    LogIn();
    const int user = server.User(0).id;
    ASSERT_EQ(user, 41);

    EXPECT_EQ(Names(Proxy().RetornarProjetos(), "nome"),
              QStringLiteral("Quabeno,Tessolin,Marvelo"));
    const QString projeto = QStringLiteral("Quabeno");
    const int projId = 1;

    EXPECT_TRUE(Proxy().RetornaFotos360(projeto).contains(QStringLiteral("quabeno_0001")));
    EXPECT_FALSE(Proxy().RetornaFotos360(projeto).contains(QStringLiteral("marvelo_0001")));
    EXPECT_TRUE(Proxy().RetornaLotes(projeto).contains(QStringLiteral("FeatureCollection")));
    EXPECT_EQ(Names(Proxy().RetornaLotesNoGeom(projeto), "status"), QStringLiteral("ok,OK,"));
    EXPECT_EQ(Names(Proxy().RetornaLotesWKT(projeto), "id"), QStringLiteral("101,102,103"));
    EXPECT_EQ(Names(Proxy().RetornaObsLotes(projeto), "obs"),
              QString::fromUtf8("Fachada obstruída por vegetação,Imagem desfocada"));
    EXPECT_EQ(Names(Proxy().RetornaObsLotes(projeto), "id"), QStringLiteral("5,6"));
    EXPECT_EQ(Names(Proxy().RetornaCompLotes(projeto), "id"), QStringLiteral("101,102,103"));

    // Local photo: the server names a path under its folder.
    const QString local = server.LocalPhotoDir() + QStringLiteral("/marvelo_0001.png");
    {
        QFile f(local);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(Png(3, 2, 0xFF00FF00));
    }
    EXPECT_EQ(
        Proxy().RetornaFoto360Local(QStringLiteral("Marvelo"), QStringLiteral("marvelo_0001")),
        local);
    EXPECT_THROW(
        Proxy().RetornaFoto360Local(QStringLiteral("marvelo_0001"), QStringLiteral("Marvelo")),
        remote::ERemoteError);
    EXPECT_EQ(Proxy().RetornaFoto360Local(QStringLiteral("Marvelo"), QStringLiteral("nada")),
              QString());

    itest::SeedImages(Proxy(), user);
    // Three uploads, one per form of the image. Every integer argument has a
    // value of its own (image 0 = new, parcel 101, user 41, project 1, size),
    // and the server refuses each of them in another's place.
    const QByteArray png = Png(4, 4, 0xFFFF0000);
    core::TMemoryStream stream(png);
    stream.SetPosition(2); // the whole stream travels whatever its position
    const qint32 id1 =
        Proxy().SubirImagemCortada(projeto, 0, 101, user, projId, png.size(), stream);
    EXPECT_EQ(id1, itest::kFirstImageId);
    EXPECT_EQ(stream.Position(), 2);
    const QString b64 = core::EncodeBase64(png);
    const qint64 b64Size = b64.toUtf8().size();
    const qint32 id2 = Proxy().SubirImagemCortada2(projeto, 0, 101, user, projId, b64Size, b64);
    EXPECT_EQ(id2, id1 + 1);
    const QString answer = Proxy().SubirImagemCortada3(projeto, 0, 101, user, projId, b64Size, b64);
    EXPECT_EQ(answer, QStringLiteral("Imagem %1 salva com sucesso!").arg(id2 + 1));
    // A replacement names its image and parcel.
    EXPECT_EQ(Proxy().SubirImagemCortada3(projeto, id2, 101, user, projId, b64Size, b64),
              QString::fromUtf8("Imagem %1 substituída com sucesso!").arg(id2));

    const TFDJSONDataSets* list = Proxy().RetornarListaImagensCortadas(projeto, 101);
    const remote::DataSet& images = TFDJSONDataSetsReader::GetListValue(list, 0);
    ASSERT_EQ(images.rows.size(), 3);
    EXPECT_EQ(Names(list, "id"), QStringLiteral("%1,%2,%3").arg(id1).arg(id2).arg(id2 + 1));
    EXPECT_EQ(images.Value(0, QStringLiteral("lote_id")).toInt(), 101);
    EXPECT_EQ(images.Value(0, QStringLiteral("diretorio")).toString(),
              QStringLiteral("Quabeno/101"));
    EXPECT_EQ(Names(Proxy().RetornarListaImagensCortadas(QStringLiteral("Tessolin"),
                                                         itest::kTessolinParcel),
                    "lote_id")
                  .count(QStringLiteral("201")),
              itest::kSeedImages);

    const QString stored = Proxy().RetornarImagemCortada(projeto, id1);
    QImage decoded;
    ASSERT_TRUE(decoded.loadFromData(core::DecodeBase64(stored)));
    EXPECT_EQ(decoded.size(), QSize(4, 4));

    EXPECT_EQ(Proxy().ExcluirImagemCortada(projeto, id1, projId, user),
              QString::fromUtf8("Imagem %1 excluída.").arg(id1));
    EXPECT_EQ(Names(Proxy().RetornarListaImagensCortadas(projeto, 101), "id"),
              QStringLiteral("%1,%2").arg(id2).arg(id2 + 1));

    // Status 2 with observation 6: project 1, parcel 103, observation 6 and
    // status 2 are four values of which none would pass in another's place.
    EXPECT_EQ(Proxy().AlterarStatusLote(projeto, projId, 103, 6, 2),
              QString::fromUtf8("Lote 103 marcado para revisão."));
    const remote::DataSet comp =
        TFDJSONDataSetsReader::GetListValue(Proxy().RetornaCompLotes(projeto), 0);
    ASSERT_EQ(comp.Value(2, QStringLiteral("id")).toInt(), 103);
    EXPECT_EQ(comp.Value(2, QStringLiteral("status")).toString(), QStringLiteral("revisar"));
    EXPECT_EQ(comp.Value(2, QStringLiteral("obs_id")).toInt(), 6);
    EXPECT_EQ(Proxy().AlterarStatusLote(projeto, projId, 103, 0, 1),
              QStringLiteral("Lote 103 marcado como OK."));

    const QJsonObject sender{{QStringLiteral("ClassName"), QStringLiteral("TDSServerModule")}};
    EXPECT_NO_THROW(Proxy().DSServerModuleCreate(&sender));
    EXPECT_NO_THROW(Proxy().DSServerModuleCreate(nullptr));
    EXPECT_NO_THROW(Proxy().DSServerModuleDestroy(nullptr));
}

// What the server answers when integer arguments trade places: each call of
// the round trip above fails with its arguments swapped, so a proxy that put
// one in another's ordinal would be caught there.
TEST_F(ClientProxyTest, SwappedIntegerArgumentsAreRefused)
{
    LogIn();
    const int user = server.User(0).id;
    const QString q = QStringLiteral("Quabeno");
    itest::SeedImages(Proxy(), user);
    const QString b64 = core::EncodeBase64(Png(2, 2, 0xFF00FF00));
    const qint64 size = b64.toUtf8().size();
    const qint32 id = Proxy().SubirImagemCortada2(q, 0, 101, user, 1, size, b64);
    ASSERT_EQ(id, itest::kFirstImageId);
    // The upload's five integers: image, parcel, user, project, size.
    const qint64 good[5] = {id, 101, user, 1, size};
    for (int i = 0; i < 5; ++i) {
        for (int j = i + 1; j < 5; ++j) {
            qint64 v[5];
            std::copy(std::begin(good), std::end(good), v);
            std::swap(v[i], v[j]);
            SCOPED_TRACE(testing::Message() << "upload, swapped " << i << " and " << j);
            // Refusals the operator can act on (an unknown parcel) come back as
            // the text the panorama window shows; the others are errors. Either
            // way nothing is stored.
            try {
                const QString answer = Proxy().SubirImagemCortada3(
                    q, qint32(v[0]), qint32(v[1]), qint32(v[2]), qint32(v[3]), v[4], b64);
                EXPECT_FALSE(answer.contains(QLatin1String("com sucesso"))) << answer.toStdString();
            } catch (const remote::ERemoteError&) {
            }
        }
    }
    {
        const remote::DataSet images =
            TFDJSONDataSetsReader::GetListValue(Proxy().RetornarListaImagensCortadas(q, 101), 0);
        for (int row = 0; row < images.rows.size(); ++row)
            EXPECT_LE(images.Value(row, QStringLiteral("id")).toInt(), id)
                << "a swapped upload was stored";
    }
    // Delete: image, project, user.
    EXPECT_THROW(Proxy().ExcluirImagemCortada(q, 1, id, user), remote::ERemoteError);
    EXPECT_THROW(Proxy().ExcluirImagemCortada(q, user, 1, id), remote::ERemoteError);
    EXPECT_THROW(Proxy().ExcluirImagemCortada(q, id, user, 1), remote::ERemoteError);
    // Status: project, parcel, observation, status.
    const int st[4] = {1, 103, 6, 2};
    for (int i = 0; i < 4; ++i) {
        for (int j = i + 1; j < 4; ++j) {
            int v[4] = {st[0], st[1], st[2], st[3]};
            std::swap(v[i], v[j]);
            SCOPED_TRACE(testing::Message() << "status, swapped " << i << " and " << j);
            EXPECT_THROW(Proxy().AlterarStatusLote(q, v[0], v[1], v[2], v[3]),
                         remote::ERemoteError);
        }
    }
    // Nothing of it changed anything: the image is there, the parcel as seeded.
    EXPECT_EQ(Names(Proxy().RetornarListaImagensCortadas(q, 101), "id"), QString::number(id));
    EXPECT_EQ(Names(Proxy().RetornaLotesNoGeom(q), "status"), QStringLiteral("ok,OK,"));
}

TEST_F(ClientProxyTest, ServerRefusalsComeBackAsTheirMessage)
{
    LogIn();
    try {
        Proxy().ExcluirImagemCortada(QStringLiteral("Quabeno"), 9999, 1, server.User(0).id);
        FAIL() << "no exception";
    } catch (const remote::ERemoteError& e) {
        EXPECT_EQ(e.Message(), QString::fromUtf8("Imagem 9999 não encontrada."));
    }
    // The proxy goes on working after a refusal.
    EXPECT_EQ(Names(Proxy().RetornarProjetos(), "id"), QStringLiteral("1,2,3"));
}

TEST_F(ClientProxyTest, ReturnedListsFollowTheInstanceOwnerFlag)
{
    LogIn();
    // The module's proxy owns what it returns: a list belongs to its method's
    // command and stays as it came while other methods run ...
    ASSERT_TRUE(Proxy().InstanceOwner());
    const TFDJSONDataSets* obs = Proxy().RetornaObsLotes(QStringLiteral("Quabeno"));
    const TFDJSONDataSets* projects = Proxy().RetornarProjetos();
    Proxy().RetornaLotesNoGeom(QStringLiteral("Quabeno"));
    EXPECT_NE(obs, projects);
    EXPECT_EQ(Names(obs, "id"), QStringLiteral("5,6"));
    EXPECT_EQ(Names(projects, "id"), QStringLiteral("1,2,3"));
    // ... until the same method runs again and hands out its new answer.
    EXPECT_EQ(Names(Proxy().RetornaObsLotes(QStringLiteral("Marvelo")), "id"), QStringLiteral("7"));
    EXPECT_EQ(Names(projects, "id"), QStringLiteral("1,2,3"));

    // Without instance ownership every list outlives the next call of its method.
    TServerMethods2Client loose(&module().SQLConnection1(), false);
    EXPECT_FALSE(loose.InstanceOwner());
    const TFDJSONDataSets* a = loose.RetornaObsLotes(QStringLiteral("Quabeno"));
    const TFDJSONDataSets* b = loose.RetornaObsLotes(QStringLiteral("Marvelo"));
    const TFDJSONDataSets* c = loose.RetornaObsLotes(QStringLiteral("Tessolin"));
    EXPECT_NE(a, b);
    EXPECT_NE(b, c);
    EXPECT_EQ(Names(a, "id"), QStringLiteral("5,6"));
    EXPECT_EQ(Names(b, "id"), QStringLiteral("7"));
    EXPECT_EQ(Names(c, "id"), QStringLiteral("1,2,3,4"));
}

TEST_F(ClientProxyTest, FailedFirstConnectionLeavesNoProxyAndTheNextCallConnects)
{
    server.Stop();
    // The operator reads the failure in a Portuguese window.
    try {
        module().ServerMethods2Client();
        ADD_FAILURE() << "connected to a stopped server";
    } catch (const remote::EConnectionError& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("Não foi possível falar com o servidor de aplicação "
                                              "(conexão recusada em 127.0.0.1:%1). Nada foi "
                                              "enviado; tente de novo.")
                                   .arg(server.Port()));
    }
    EXPECT_EQ(module().ServerMethods2ClientIfMade(), nullptr);
    EXPECT_THROW(module().ServerMethods2Client(), remote::EConnectionError);

    server.Restart();
    LogIn();
    EXPECT_NE(module().ServerMethods2ClientIfMade(), nullptr);
}

TEST_F(ClientProxyTest, DroppedConnectionFailsTheCallAndTheNextResumesTheSession)
{
    support::ConnectionCutter cutter(server.Port());
    module().SQLConnection1().SetPort(cutter.Port());
    LogIn();
    EXPECT_EQ(cutter.Accepted(), 1);

    // The command is prepared, so that the cut takes the call itself.
    Proxy().AlterarStatusLote(QStringLiteral("Quabeno"), 1, 102, 0, 1);
    cutter.CutOnNextRequest();
    // The call in flight fails and is not sent again.
    try {
        Proxy().AlterarStatusLote(QStringLiteral("Quabeno"), 1, 103, 0, 1);
        ADD_FAILURE() << "the cut call succeeded";
    } catch (const remote::EConnectionError& e) {
        EXPECT_EQ(e.Message(),
                  QStringLiteral("O servidor de aplicação não confirmou a marcação do lote 103 "
                                 "como OK (o servidor fechou a conexão). A alteração pode ter "
                                 "sido feita: as imagens do lote serão carregadas de novo assim "
                                 "que o servidor responder. Confira-as antes de repetir."));
    }
    const remote::DataSet status = TFDJSONDataSetsReader::GetListValue(
        Proxy().RetornaLotesNoGeom(QStringLiteral("Quabeno")), 0);
    EXPECT_EQ(status.Value(2, QStringLiteral("status")).toString(), QString());

    // The next call reconnected and still runs as the logged-in user.
    EXPECT_EQ(cutter.Accepted(), 2);
    EXPECT_EQ(Names(Proxy().RetornarProjetos(), "nome"),
              QStringLiteral("Quabeno,Tessolin,Marvelo"));
    const QString b64 = core::EncodeBase64(Png(2, 2, 0xFF0000FF));
    itest::SeedImages(Proxy(), server.User(0).id);
    EXPECT_EQ(Proxy().SubirImagemCortada3(QStringLiteral("Quabeno"), 0, 101, server.User(0).id, 1,
                                          b64.size(), b64),
              QStringLiteral("Imagem %1 salva com sucesso!").arg(itest::kFirstImageId));
}

} // namespace
