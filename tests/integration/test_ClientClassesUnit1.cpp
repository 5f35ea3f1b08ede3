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
    LogIn();

    EXPECT_EQ(Names(Proxy().RetornarProjetos(), "nome"),
              QStringLiteral("Quabeno,Tessolin,Marvelo"));
    const QString projeto = QStringLiteral("Quabeno");

    EXPECT_TRUE(Proxy().RetornaFotos360(projeto).contains(QStringLiteral("quabeno_0001")));
    EXPECT_TRUE(Proxy().RetornaLotes(projeto).contains(QStringLiteral("FeatureCollection")));
    EXPECT_EQ(Names(Proxy().RetornaLotesNoGeom(projeto), "status"), QStringLiteral("ok,OK,"));
    EXPECT_EQ(Names(Proxy().RetornaLotesWKT(projeto), "id"), QStringLiteral("101,102,103"));
    EXPECT_EQ(Names(Proxy().RetornaObsLotes(projeto), "obs"),
              QString::fromUtf8("Fachada obstruída por vegetação,Imagem desfocada"));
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
    EXPECT_EQ(Proxy().RetornaFoto360Local(QStringLiteral("Marvelo"), QStringLiteral("nada")),
              QString());

    const int user = server.User(0).id;
    // Three uploads, one per form of the image.
    const QByteArray png = Png(4, 4, 0xFFFF0000);
    core::TMemoryStream stream(png);
    stream.SetPosition(2); // the whole stream travels whatever its position
    const qint32 id1 = Proxy().SubirImagemCortada(projeto, 0, 101, user, 1, png.size(), stream);
    EXPECT_GT(id1, 0);
    EXPECT_EQ(stream.Position(), 2);
    const QString b64 = core::EncodeBase64(png);
    const qint32 id2 =
        Proxy().SubirImagemCortada2(projeto, 0, 101, user, 1, b64.toUtf8().size(), b64);
    EXPECT_GT(id2, id1);
    const QString answer =
        Proxy().SubirImagemCortada3(projeto, 0, 101, user, 1, b64.toUtf8().size(), b64);
    EXPECT_TRUE(answer.startsWith(QStringLiteral("Imagem "))) << answer.toStdString();
    EXPECT_TRUE(answer.endsWith(QStringLiteral("salva com sucesso!"))) << answer.toStdString();

    const TFDJSONDataSets* list = Proxy().RetornarListaImagensCortadas(projeto, 101);
    const remote::DataSet& images = TFDJSONDataSetsReader::GetListValue(list, 0);
    ASSERT_EQ(images.rows.size(), 3);
    EXPECT_EQ(images.Value(0, QStringLiteral("id")).toInt(), id1);
    EXPECT_EQ(images.Value(0, QStringLiteral("lote_id")).toInt(), 101);

    const QString stored = Proxy().RetornarImagemCortada(projeto, id1);
    QImage decoded;
    ASSERT_TRUE(decoded.loadFromData(core::DecodeBase64(stored)));
    EXPECT_EQ(decoded.size(), QSize(4, 4));

    EXPECT_EQ(Proxy().ExcluirImagemCortada(projeto, id1, 1, user),
              QString::fromUtf8("Imagem %1 excluída.").arg(id1));
    EXPECT_EQ(Proxy().AlterarStatusLote(projeto, 1, 103, 0, 1),
              QStringLiteral("Lote 103 marcado como OK."));

    const QJsonObject sender{{QStringLiteral("ClassName"), QStringLiteral("TDSServerModule")}};
    EXPECT_NO_THROW(Proxy().DSServerModuleCreate(&sender));
    EXPECT_NO_THROW(Proxy().DSServerModuleCreate(nullptr));
    EXPECT_NO_THROW(Proxy().DSServerModuleDestroy(nullptr));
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
    {
        // Owned by the command: valid until the same method runs again.
        const TFDJSONDataSets* first = Proxy().RetornarProjetos();
        ASSERT_NE(first, nullptr);
        const TFDJSONDataSets* second = Proxy().RetornarProjetos();
        EXPECT_EQ(Names(second, "id"), QStringLiteral("1,2,3"));
    }
    TServerMethods2Client loose(&module().SQLConnection1(), false);
    const TFDJSONDataSets* a = loose.RetornaObsLotes(QStringLiteral("Quabeno"));
    const TFDJSONDataSets* b = loose.RetornaObsLotes(QStringLiteral("Marvelo"));
    EXPECT_NE(a, b);
    // Without instance ownership the first list outlives the next call.
    EXPECT_EQ(TFDJSONDataSetsReader::GetListValue(a, 0).rows.size(), 2);
    EXPECT_EQ(TFDJSONDataSetsReader::GetListValue(b, 0).rows.size(), 1);
}

TEST_F(ClientProxyTest, FailedFirstConnectionLeavesNoProxyAndTheNextCallConnects)
{
    server.Stop();
    EXPECT_THROW(module().ServerMethods2Client(), remote::EConnectionError);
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

    cutter.CutOnNextRequest();
    // The call in flight fails and is not sent again.
    EXPECT_THROW(Proxy().AlterarStatusLote(QStringLiteral("Quabeno"), 1, 103, 0, 1),
                 remote::EConnectionError);
    const remote::DataSet status = TFDJSONDataSetsReader::GetListValue(
        Proxy().RetornaLotesNoGeom(QStringLiteral("Quabeno")), 0);
    EXPECT_EQ(status.Value(2, QStringLiteral("status")).toString(), QString());

    // The next call reconnected and still runs as the logged-in user.
    EXPECT_EQ(cutter.Accepted(), 2);
    EXPECT_EQ(Names(Proxy().RetornarProjetos(), "nome"),
              QStringLiteral("Quabeno,Tessolin,Marvelo"));
    const QString b64 = core::EncodeBase64(Png(2, 2, 0xFF0000FF));
    EXPECT_TRUE(Proxy()
                    .SubirImagemCortada3(QStringLiteral("Quabeno"), 0, 101, server.User(0).id, 1,
                                         b64.size(), b64)
                    .endsWith(QStringLiteral("salva com sucesso!")));
}

} // namespace
