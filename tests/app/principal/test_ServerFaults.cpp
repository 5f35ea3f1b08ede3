// The operator's road when the application server stops answering (stopped by
// its pid) and the actions that must follow the parcel and the project the
// screen shows: what the operator reads and what the server ends up holding.

#include "ClientClassesUnit1.h"
#include "ClientModuleUnit1.h"
#include "PrincipalFixture.h"
#include "core/Base64.h"
#include "remote/DataSets.h"
#include "support/HttpServer.h"
#include "support/Images.h"

#include <QAbstractItemView>
#include <QFile>
#include <QListWidget>
#include <QSignalSpy>
#include <QStyle>
#include <QStyleOptionComboBox>

using namespace principaltest;

namespace {

// A call to the stopped server gives up after this long.
constexpr int kTimeoutMs = 5000;
// A late answer is awaited at most this long after the server goes on.
constexpr int kSettleMs = 20000;

// Quabeno (1) and Tessolin (2) open a project file without layers of its own;
// each load adds the parcels 101 around the map's origin and 102 40 m east of
// it, and the photo point "quabeno_0001" 30 m north. Tessolin has a parcel 101
// too, so a call sent to the wrong city is stored there.
class ServerFaultTest : public PrincipalTest
{
protected:
    void SetUp() override
    {
        QFile ini(dir.filePath(QStringLiteral("client.ini")));
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        ini.write("[AppServer]\nTimeoutMs=" + QByteArray::number(kTimeoutMs) + "\n");
        ini.close();
        PrincipalTest::SetUp();
        ASSERT_EQ(components->ClientModule1->SQLConnection1().Timeout(), kTimeoutMs);
        photos.SetDefaultReply({200, support::Png(256, 128, qRgb(30, 140, 90))});
        core::Settings s = core::CurrentSettings();
        s.SetPhotoServerHost(QStringLiteral("127.0.0.1"));
        s.SetPhotoServerPort(photos.Port());
        core::SetCurrentSettings(s);
    }
    void TearDown() override
    {
        server->Resume(); // a failed test must not leave the suite's server stopped
        PrincipalTest::TearDown();
    }

    void Load(int id)
    {
        LoadWithoutLayers(id);
        map->Add(
            Layer(QStringLiteral("lotes_fachada"), TGIS_FieldType::Number, QStringLiteral("id")));
        map->Add(
            Layer(QStringLiteral("pontos_360"), TGIS_FieldType::String, QStringLiteral("frame")));
        auto* parcels = static_cast<TGIS_LayerVector*>(map->Get(QStringLiteral("lotes_fachada")));
        lote101 = AddSquare(*parcels, -5, -5, 101);
        lote102 = AddSquare(*parcels, 35, -5, 102);
        AddPoint(*static_cast<TGIS_LayerVector*>(map->Get(QStringLiteral("pontos_360"))), 0, 30,
                 QStringLiteral("quabeno_0001"));
        CentreAtOrigin();
    }
    void Pick(int parcel) { ClickAt(parcel == 101 ? 0 : 40, 0); }
    void OpenPhoto()
    {
        ClickAt(0, 30);
        ASSERT_FALSE(DM->Imagem360().isNull());
    }

    TServerMethods2Client& Proxy() { return *components->ClientModule1->ServerMethods2Client(); }
    // The ids of the cut images the server holds for a parcel of a project.
    QList<int> Stored(const QString& project, int parcel)
    {
        const remote::DataSet ds = TFDJSONDataSetsReader::GetListValue(
            Proxy().RetornarListaImagensCortadas(project, parcel), 0);
        QList<int> ids;
        for (int row = 0; row < ds.rows.size(); ++row)
            ids << ds.Value(row, QStringLiteral("id")).toInt();
        return ids;
    }
    QString StatusOf(const QString& project, int parcel)
    {
        const remote::DataSet ds =
            TFDJSONDataSetsReader::GetListValue(Proxy().RetornaLotesNoGeom(project), 0);
        for (int row = 0; row < ds.rows.size(); ++row)
            if (ds.Value(row, QStringLiteral("id")).toInt() == parcel)
                return ds.Value(row, QStringLiteral("status")).toString();
        return QStringLiteral("<none>");
    }
    void StoreImageOf(const QString& project, int projectId, int parcel)
    {
        const QString b64 = core::EncodeBase64(support::Png(2, 2, 0xFF2040A0));
        Proxy().SubirImagemCortada3(project, 0, parcel, server->User(0).id, projectId,
                                    b64.toUtf8().size(), b64);
    }
    // The ids the image list shows, from its rows.
    QList<int> Listed() const
    {
        QList<int> ids;
        TFDMemTable& t = *DM->fdm_fotos_fachada;
        for (int row = 0; row < t.RecordCount(); ++row)
            ids << t.CellValue(row, DM->fdm_fotos_fachadaid->Index()).AsInteger();
        return ids;
    }
    QStringList Said() const { return messages + errors; }

    support::HttpServer photos;
    TGIS_Shape* lote101 = nullptr;
    TGIS_Shape* lote102 = nullptr;
};

// What every text for the operator must not hold: the server's inner names.
void ExpectPlainWords(const QString& text)
{
    EXPECT_FALSE(text.contains(QLatin1String("TServerMethods2"))) << text.toStdString();
    EXPECT_FALSE(text.contains(QLatin1String("Cortada"))) << text.toStdString();
    EXPECT_FALSE(text.contains(QLatin1String("Lote("))) << text.toStdString();
}

// "Salvar Nova" with the server stopped: its request went out, no answer came.
// The operator is told that the image may have been stored; a second try
// while the server is still stopped never leaves and says so. Once the server
// goes on it stores the one image it received, and the list shows it at once.
TEST_F(ServerFaultTest, AnUnconfirmedSaveMayHaveBeenStoredAndTheListFollowsTheServer)
{
    Load(1);
    Pick(101);
    OpenPhoto();
    QTest::mouseClick(w->Button1, Qt::LeftButton); // the operator has saved before
    const QList<int> before = Stored(QStringLiteral("Quabeno"), 101);
    ASSERT_EQ(Listed(), before);
    messages.clear();

    server->Pause();
    QTest::mouseClick(w->Button1, Qt::LeftButton);
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages[0].startsWith(QStringLiteral(
        "O servidor de aplicação não confirmou a gravação da nova imagem do lote 101 "
        "(sem resposta em 5 s). A alteração pode ter sido feita")))
        << messages[0].toStdString();
    ExpectPlainWords(messages[0]);

    QTest::mouseClick(w->Button1, Qt::LeftButton);
    ASSERT_EQ(messages.size(), 2);
    EXPECT_EQ(messages[1], QStringLiteral("Não foi possível falar com o servidor de aplicação "
                                          "(sem resposta em 5 s). Nada foi enviado; tente "
                                          "de novo."));
    EXPECT_EQ(Listed(), before);

    server->Resume();
    EXPECT_TRUE(QTest::qWaitFor([&] { return Listed().size() == before.size() + 1; }, kSettleMs));
    const QList<int> after = Stored(QStringLiteral("Quabeno"), 101);
    EXPECT_EQ(after.size(), before.size() + 1);
    EXPECT_EQ(Listed(), after);
    EXPECT_EQ(DM->ImgID(), after.first());
    EXPECT_FALSE(w->imgRecorte->pixmap().isNull());
    EXPECT_TRUE(errors.isEmpty()) << errors.join(QLatin1Char('\n')).toStdString();
}

// Every call that changes data says the same when its answer is lost, in the
// operator's words, and the server holds the change once it goes on.
TEST_F(ServerFaultTest, EveryUnconfirmedChangeIsToldAsSuch)
{
    Load(1);
    StoreImageOf(QStringLiteral("Quabeno"), 1, 101);
    StoreImageOf(QStringLiteral("Quabeno"), 1, 101);
    Pick(101);
    OpenPhoto();
    QTest::mouseClick(w->Button4, Qt::LeftButton); // the sub-menu's "Lote Revisar"
    // Each call has been made once, as in a day's work: a first call also
    // asks the server what the call takes, and fails before it leaves.
    for (QPushButton* button : {w->Button2, w->Button3, w->Button5, w->Excluir})
        QTest::mouseClick(button, Qt::LeftButton);
    ASSERT_TRUE(errors.isEmpty()) << errors.join(QLatin1Char('\n')).toStdString();
    ASSERT_FALSE(Listed().isEmpty());

    struct Case
    {
        QPushButton* button;
        QString change;
        std::function<bool()> done; // what the server holds once it went on
    };
    const int image = Listed().first();
    const Case cases[] = {
        {w->Button2, QStringLiteral("a substituição da imagem %1").arg(image),
         [&] { return true; }},
        {w->Button3, QStringLiteral("a marcação do lote 101 como OK"),
         [&] { return StatusOf(QStringLiteral("Quabeno"), 101) == QLatin1String("ok"); }},
        {w->Button5, QStringLiteral("a marcação do lote 101 para revisão"),
         [&] { return StatusOf(QStringLiteral("Quabeno"), 101) == QLatin1String("revisar"); }},
        {w->Excluir, QStringLiteral("a exclusão da imagem %1").arg(image),
         [&] { return !Stored(QStringLiteral("Quabeno"), 101).contains(image); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.button->text().toStdString());
        messages.clear();
        errors.clear();
        QSignalSpy shown(DM->AdapterBindSource1, &TAdapterBindSource::Refreshed);
        server->Pause();
        QTest::mouseClick(c.button, Qt::LeftButton);
        server->Resume();
        ASSERT_EQ(Said().size(), 1) << Said().join(QLatin1Char('\n')).toStdString();
        EXPECT_EQ(Said()[0], QStringLiteral("O servidor de aplicação não confirmou %1 (sem "
                                            "resposta em 5 s). A alteração pode ter sido "
                                            "feita: as imagens do lote serão carregadas de novo "
                                            "assim que o servidor responder. Confira-as antes "
                                            "de repetir.")
                                 .arg(c.change));
        EXPECT_TRUE(QTest::qWaitFor(c.done, kSettleMs));
        // The parcel's images are loaded again once the answer came.
        EXPECT_TRUE(QTest::qWaitFor([&] { return shown.count() > 0; }, kSettleMs));
        EXPECT_EQ(Listed(), Stored(QStringLiteral("Quabeno"), 101));
    }
}

// A parcel whose images cannot be loaded is not picked: the screen goes back
// to the parcel before, or to none, and "Excluir" and "Substituir" act on the
// parcel shown.
TEST_F(ServerFaultTest, APickWhoseImagesCannotLoadGoesBackWhole)
{
    Load(1);
    StoreImageOf(QStringLiteral("Quabeno"), 1, 101);
    StoreImageOf(QStringLiteral("Quabeno"), 1, 102);
    const QList<int> of101 = Stored(QStringLiteral("Quabeno"), 101);
    const QList<int> of102 = Stored(QStringLiteral("Quabeno"), 102);

    // The first pick fails: no parcel.
    server->Pause();
    Pick(101);
    server->Resume();
    ASSERT_EQ(errors.size(), 1);
    EXPECT_EQ(errors[0], QStringLiteral("O servidor de aplicação não respondeu (sem resposta em "
                                        "5 s). Tente de novo."));
    EXPECT_EQ(DM->LoteID(), 0);
    EXPECT_EQ(w->Label3->text(), QStringLiteral("LoteID"));
    EXPECT_TRUE(Listed().isEmpty());
    EXPECT_TRUE(w->imgRecorte->pixmap().isNull());
    EXPECT_FALSE(lote101->IsSelected());

    errors.clear();
    Pick(101);
    ASSERT_TRUE(errors.isEmpty()) << errors.join(QLatin1Char('\n')).toStdString();
    ASSERT_EQ(Listed(), of101);
    const QImage shown = w->imgRecorte->pixmap().toImage();
    ASSERT_FALSE(shown.isNull());

    // Picking 102 fails: 101 is shown again, whole.
    server->Pause();
    Pick(102);
    server->Resume();
    ASSERT_EQ(errors.size(), 1);
    ExpectPlainWords(errors[0]);
    EXPECT_EQ(DM->LoteID(), 101);
    EXPECT_EQ(w->Label3->text(), QStringLiteral("Lote ID: 101"));
    EXPECT_EQ(Listed(), of101);
    EXPECT_EQ(w->ltwListaImgs->count(), of101.size());
    EXPECT_EQ(w->imgRecorte->pixmap().toImage(), shown);
    EXPECT_TRUE(lote101->IsSelected());
    EXPECT_FALSE(lote102->IsSelected());
    EXPECT_EQ(w->LayerAtual(), lote101);

    // The actions act on 101, the parcel shown.
    OpenPhoto();
    messages.clear();
    QTest::mouseClick(w->Button2, Qt::LeftButton);
    ASSERT_EQ(messages.size(), 1);
    EXPECT_EQ(messages[0], QStringLiteral("Imagem %1 substituída com sucesso!").arg(of101.first()));
    errors.clear();
    QTest::mouseClick(w->Excluir, Qt::LeftButton);
    EXPECT_TRUE(errors.isEmpty()) << errors.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(Stored(QStringLiteral("Quabeno"), 101), of101.mid(1));
    EXPECT_EQ(Stored(QStringLiteral("Quabeno"), 102), of102);
}

// An image listed for another parcel than the one shown is neither replaced
// nor deleted.
TEST_F(ServerFaultTest, ExcluirAndSubstituirRefuseAnImageOfAnotherParcel)
{
    Load(1);
    StoreImageOf(QStringLiteral("Quabeno"), 1, 101);
    Pick(101);
    OpenPhoto();
    const QList<int> of101 = Stored(QStringLiteral("Quabeno"), 101);
    const QList<int> of102 = Stored(QStringLiteral("Quabeno"), 102);
    DM->SetLoteID(102); // the list still holds 101's images

    messages.clear();
    QTest::mouseClick(w->Button2, Qt::LeftButton);
    QTest::mouseClick(w->Excluir, Qt::LeftButton);
    const QString refusal = QStringLiteral(
        "A imagem escolhida não é do lote 102 mostrado; escolha o lote no mapa de novo.");
    EXPECT_EQ(messages, QStringList{refusal});
    EXPECT_EQ(errors, QStringList{refusal});
    EXPECT_EQ(Stored(QStringLiteral("Quabeno"), 101), of101);
    EXPECT_EQ(Stored(QStringLiteral("Quabeno"), 102), of102);
}

// The combo's choice takes effect with "Carregar": until then every call about
// the map's parcels and images goes to the city on the map, also where the
// other city has a parcel of the same id.
TEST_F(ServerFaultTest, ActionsGoToTheCityOnTheMapNotToTheCombo)
{
    Load(1);
    Pick(101);
    OpenPhoto();
    const QList<int> quabeno = Stored(QStringLiteral("Quabeno"), 101);
    const QList<int> tessolin = Stored(QStringLiteral("Tessolin"), 101);
    const QString tessolinStatus = StatusOf(QStringLiteral("Tessolin"), 101);
    SelectProject(2);
    messages.clear();

    QTest::mouseClick(w->Button1, Qt::LeftButton);
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages[0].contains(QLatin1String("salva com sucesso")))
        << messages[0].toStdString();
    const QList<int> saved = Stored(QStringLiteral("Quabeno"), 101);
    EXPECT_EQ(saved.size(), quabeno.size() + 1);
    EXPECT_EQ(Listed(), saved);

    QTest::mouseClick(w->Button3, Qt::LeftButton);
    ASSERT_TRUE(errors.isEmpty()) << errors.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(StatusOf(QStringLiteral("Quabeno"), 101), QStringLiteral("ok"));

    QTest::mouseClick(w->Excluir, Qt::LeftButton);
    ASSERT_TRUE(errors.isEmpty()) << errors.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(Stored(QStringLiteral("Quabeno"), 101), saved.mid(1));
    EXPECT_EQ(Listed(), saved.mid(1));

    EXPECT_EQ(Stored(QStringLiteral("Tessolin"), 101), tessolin);
    EXPECT_EQ(StatusOf(QStringLiteral("Tessolin"), 101), tessolinStatus);

    // The photo comes from where Quabeno's photos come from, even with a
    // city of local photos in the combo.
    SelectProject(3);
    CentreAtOrigin(); // "Lote OK" zoomed in
    const qsizetype asked = photos.Requests().size();
    ClickAt(0, 30);
    EXPECT_EQ(photos.Requests().size(), asked + 1);
}

// Marking a parcel needs a parcel: with none picked nothing is sent.
TEST_F(ServerFaultTest, LoteOkAndLoteRevisarWithoutAParcelSendNothing)
{
    Load(1);
    const auto statuses = [&] {
        return TFDJSONDataSetsReader::GetListValue(
                   Proxy().RetornaCompLotes(QStringLiteral("Quabeno")), 0)
            .rows;
    };
    const auto before = statuses();
    QTest::mouseClick(w->Button4, Qt::LeftButton);
    const double zoom = map->Zoom();
    for (QPushButton* button : {w->Button3, w->Button5}) {
        SCOPED_TRACE(button->objectName().toStdString());
        errors.clear();
        QTest::mouseClick(button, Qt::LeftButton);
        EXPECT_EQ(errors,
                  QStringList{QStringLiteral(
                      "Nenhum lote escolhido: clique num lote no mapa antes de marcá-lo.")});
        EXPECT_NEAR(map->Zoom(), zoom, 1e-12);
    }
    EXPECT_EQ(statuses(), before);
}

// The observation combo shows each text whole, in its narrow column and in a
// font as large as a real display's: on its face and in its list.
TEST_F(ServerFaultTest, TheObservationComboShowsItsTextsWhole)
{
    QFont large = w->cbbObs->font();
    large.setPointSizeF(large.pointSizeF() * 1.5);
    w->cbbObs->setFont(large);
    Load(1);
    QTest::mouseClick(w->Button4, Qt::LeftButton);
    ASSERT_EQ(w->cbbObs->count(), 1);
    const QString text = w->cbbObs->itemText(0);
    ASSERT_EQ(text, QStringLiteral("Fachada obstruída por vegetação"));

    QStyleOptionComboBox face;
    face.initFrom(w->cbbObs);
    const QRect field = w->cbbObs->style()->subControlRect(QStyle::CC_ComboBox, &face,
                                                           QStyle::SC_ComboBoxEditField, w->cbbObs);
    EXPECT_LE(QFontMetrics(w->cbbObs->font()).horizontalAdvance(text), field.width());

    w->cbbObs->showPopup();
    QAbstractItemView* list = w->cbbObs->view();
    ASSERT_TRUE(list->isVisible());
    EXPECT_GT(list->viewport()->width(), list->fontMetrics().horizontalAdvance(text));
    w->cbbObs->hidePopup();
}

} // namespace
