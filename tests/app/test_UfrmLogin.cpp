/*
 * Drives the client's login flow through its real widgets. Tests cover the dialog's texts and
 * masked password, Cancelar and the close box ending the application, an unreachable server
 * reported through the exception handler, refused and accepted logins against a started server,
 * and the cut-image window following the data module. LoginTest replaces the application's message
 * and exception handlers with lists the tests read, gives start-up its own settings file and
 * points the app-server port at a closed port. LoginWithServerTest repoints it at a running
 * server. RunClient and CreateComponents open the dialog modally, so OnLoginDialog queues its
 * steps on a zero timer that fires inside that modal loop.
 */
#include "Application.h"
#include "ClientModuleUnit1.h"
#include "ImageViewer.h"
#include "Startup.h"
#include "UDM.h"
#include "UfrmLogin.h"
#include "UfrmPrincipal.h"
#include "UfrmRecorte.h"
#include "core/Settings.h"
#include "support/ServerProcess.h"
#include "support/TestApplication.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

QApplication& App()
{
    return support::TestApplication();
}

// A port on which nothing listens.
int ClosedPort()
{
    // Listening on port 0 lets the system pick a free port. The server closes when s is destroyed
    // on return, which leaves that port with no listener.
    QTcpServer s;
    s.listen(QHostAddress::LocalHost, 0);
    return s.serverPort();
}

// Catches what the application would show in message boxes, and points the
// client at a given application server port.
class LoginTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        App();
        // The application is reset both here and in TearDown, so a Terminated flag from one test
        // cannot reach the next.
        app::Application().Reset();
        // The previous handlers are kept so that TearDown can put them back.
        oldMessage = app::SetMessageHandler([this](const QString& t) { messages << t; });
        oldError = app::SetExceptionHandler(
            [this](std::exception_ptr e) { errors << app::ExceptionMessage(e); });
        ASSERT_TRUE(dir.isValid());
        // The start-up reads its settings itself: give it a file of its own.
        qputenv("FPC_SETTINGS_FILE", dir.filePath(QStringLiteral("client.ini")).toUtf8());
        // Every test starts pointed at the closed port, so an unexpected request to the server
        // fails and lands in errors.
        PointAt(ClosedPort());
    }
    void TearDown() override
    {
        app::SetMessageHandler(oldMessage);
        app::SetExceptionHandler(oldError);
        qunsetenv("FPC_SETTINGS_FILE");
        qunsetenv("FPC_APP_SERVER_PORT");
        app::Application().Reset();
    }
    void PointAt(int port)
    {
        qputenv("FPC_APP_SERVER_PORT", QByteArray::number(port));
        // The settings are reloaded after the variable changes, so the new port becomes the
        // current setting.
        core::SetCurrentSettings(core::Settings::Load());
    }
    // Runs `step` on the login dialog once its modal loop runs.
    static void OnLoginDialog(std::function<void(TfrmLogin&)> step)
    {
        // A zero timer fires only once an event loop runs, and here that loop is the dialog's
        // modal one, so activeModalWidget finds the dialog. A failed ASSERT leaves only this
        // lambda, not the test.
        QTimer::singleShot(0, [step] {
            auto* dlg = qobject_cast<TfrmLogin*>(QApplication::activeModalWidget());
            ASSERT_NE(dlg, nullptr) << "no login dialog";
            step(*dlg);
        });
    }
    static void Type(TfrmLogin& dlg, const QString& user, const QString& password)
    {
        dlg.edtUsuario->setText(user);
        dlg.edtSenha->setText(password);
    }

    QTemporaryDir dir;
    QStringList messages;
    QStringList errors;
    app::MessageHandler oldMessage;
    app::ExceptionHandler oldError;
};

TEST_F(LoginTest, DialogHasItsCaptionTextsAndMaskedPassword)
{
    // The module, data module and dialog are built directly, without the start-up, so nothing runs
    // modally.
    TClientModule1 module;
    TDM dm(module);
    TfrmLogin dlg(dm);
    EXPECT_EQ(dlg.windowTitle(), QStringLiteral("Login Vestrila de Voridiz"));
    EXPECT_EQ(dlg.size(), QSize(323, 158));
    EXPECT_EQ(dlg.Label1->text(), QStringLiteral("Usuario:"));
    EXPECT_EQ(dlg.Label2->text(), QStringLiteral("Senha:"));
    EXPECT_EQ(dlg.btnLogin->text(), QStringLiteral("Login"));
    EXPECT_EQ(dlg.btnCancelar->text(), QStringLiteral("Cancelar"));
    EXPECT_EQ(dlg.edtSenha->echoMode(), QLineEdit::Password);
    EXPECT_EQ(dlg.findChild<QLineEdit*>(QStringLiteral("edtUsuario")), dlg.edtUsuario);
}

TEST_F(LoginTest, CancelarEndsTheApplicationWithoutAskingForProjects)
{
    OnLoginDialog([](TfrmLogin& dlg) { QTest::mouseClick(dlg.btnCancelar, Qt::LeftButton); });
    // Even after Cancelar, RunClient returns 0. The application is marked terminated instead.
    EXPECT_EQ(app::RunClient(), 0);
    EXPECT_TRUE(app::Application().Terminated());
    // Asking for projects would have failed on the closed port and been reported.
    EXPECT_TRUE(errors.isEmpty()) << errors.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(messages.isEmpty());
    // No global data module is left behind after the cancelled start-up.
    EXPECT_EQ(DM, nullptr);
}

TEST_F(LoginTest, CloseBoxEndsTheApplicationLikeCancelar)
{
    // close() stands in for the window's close box.
    OnLoginDialog([](TfrmLogin& dlg) { dlg.close(); });
    auto components = app::CreateComponents();
    EXPECT_TRUE(app::Application().Terminated());
    // After the close box, the projects dataset stays closed, the main form is never shown and no
    // cut-image form is created.
    EXPECT_FALSE(components->DM->fdm_projetos->Active());
    EXPECT_FALSE(components->frmPrincipal->isVisible());
    EXPECT_EQ(components->frmRecorte, nullptr);
    EXPECT_TRUE(errors.isEmpty());
}

TEST_F(LoginTest, ServerThatCannotBeReachedIsReportedAndTheDialogStays)
{
    bool stillOpen = false;
    OnLoginDialog([&](TfrmLogin& dlg) {
        Type(dlg, QStringLiteral("operador"), QStringLiteral("x"));
        // The click handler finishes its login attempt before returning. The visibility is
        // therefore read after the attempt and before Cancelar ends the loop.
        QTest::mouseClick(dlg.btnLogin, Qt::LeftButton);
        stillOpen = dlg.isVisible();
        QTest::mouseClick(dlg.btnCancelar, Qt::LeftButton);
    });
    auto components = app::CreateComponents();
    EXPECT_TRUE(stillOpen);
    // The failed connection gives exactly one error through the exception handler, and no
    // message-box text.
    ASSERT_EQ(errors.size(), 1);
    EXPECT_FALSE(errors[0].isEmpty());
    EXPECT_TRUE(messages.isEmpty());
    EXPECT_TRUE(app::Application().Terminated());
}

TEST_F(LoginTest, CutImageWindowFollowsTheCurrentCutImage)
{
    TClientModule1 module;
    TDM dm(module);
    TfrmRecorte recorte(dm);
    EXPECT_EQ(recorte.windowTitle(), QStringLiteral("Imagem Cortada"));
    EXPECT_EQ(recorte.size(), QSize(640, 480));
    recorte.show();
    QImage image(12, 7, QImage::Format_ARGB32);
    image.fill(0xFF336699);
    dm.SetImagemCortada(image);
    // The viewer takes the new image only when AdapterBindSource1 refreshes.
    EXPECT_TRUE(recorte.imgvRecorte->Bitmap().isNull()); // until the module refreshes
    dm.AdapterBindSource1->Refresh();
    EXPECT_EQ(recorte.imgvRecorte->Bitmap().size(), QSize(12, 7));
    recorte.close(); // only hides
    image.fill(0xFF000000);
    dm.SetImagemCortada(image);
    dm.AdapterBindSource1->Refresh();
    // After the window is hidden, a refresh still updates its viewer.
    EXPECT_EQ(recorte.imgvRecorte->Bitmap().pixel(0, 0), 0xFF000000);
}

class LoginWithServerTest : public LoginTest
{
protected:
    void SetUp() override
    {
        LoginTest::SetUp();
        // The server has to start before PointAt so that its port is known.
        server.Start();
        PointAt(server.Port());
    }
    support::ServerProcess server;
};

TEST_F(LoginWithServerTest, RefusedLoginShowsTheMessageAndFocusGoesBackToTheUser)
{
    TClientModule1 module;
    TDM dm(module);
    TfrmLogin dlg(dm);
    dlg.show();
    // The window is made active so that focus changes take effect. Focus is put on the password
    // field first, which lets the move back to the user field show.
    QApplication::setActiveWindow(&dlg);
    Type(dlg, server.User(0).name, QStringLiteral("errada"));
    dlg.edtSenha->setFocus();
    QTest::mouseClick(dlg.btnLogin, Qt::LeftButton);

    EXPECT_EQ(messages, QStringList{QStringLiteral("Usuario/Senha incorretos!!!")});
    EXPECT_TRUE(dlg.isVisible());
    EXPECT_NE(dlg.result(), QDialog::Accepted);
    EXPECT_EQ(QApplication::focusWidget(), dlg.edtUsuario);
    EXPECT_EQ(dlg.edtUsuario->text(), server.User(0).name);
    EXPECT_EQ(dlg.edtSenha->text(), QStringLiteral("errada"));
    EXPECT_TRUE(errors.isEmpty());
}

TEST_F(LoginWithServerTest, CancelarAfterARefusedAttemptEndsTheApplication)
{
    bool stillOpen = false;
    OnLoginDialog([&](TfrmLogin& dlg) {
        Type(dlg, server.User(0).name, QStringLiteral("errada"));
        QTest::mouseClick(dlg.btnLogin, Qt::LeftButton);
        stillOpen = dlg.isVisible();
        QTest::mouseClick(dlg.btnCancelar, Qt::LeftButton);
    });
    auto components = app::CreateComponents();
    EXPECT_TRUE(stillOpen);
    EXPECT_EQ(messages, QStringList{QStringLiteral("Usuario/Senha incorretos!!!")});
    EXPECT_TRUE(app::Application().Terminated());
    EXPECT_FALSE(components->DM->fdm_projetos->Active());
    EXPECT_FALSE(components->frmPrincipal->isVisible());
    EXPECT_EQ(components->frmRecorte, nullptr);
    EXPECT_TRUE(errors.isEmpty());
}

TEST_F(LoginWithServerTest, EnterInEitherEditPressesLogin)
{
    TClientModule1 module;
    TDM dm(module);
    TfrmLogin dlg(dm);
    dlg.show();
    QApplication::setActiveWindow(&dlg);
    int clicks = 0;
    // Counting clicks shows that Return in either edit goes to btnLogin. Each refused attempt adds
    // one message, giving two.
    QObject::connect(dlg.btnLogin, &QPushButton::clicked, [&] { ++clicks; });
    Type(dlg, server.User(0).name, QStringLiteral("errada"));
    for (QLineEdit* edit : {dlg.edtUsuario, dlg.edtSenha}) {
        edit->setFocus();
        QTest::keyClick(edit, Qt::Key_Return);
    }
    EXPECT_EQ(clicks, 2);
    EXPECT_EQ(messages.size(), 2);
    EXPECT_TRUE(dlg.isVisible());

    Type(dlg, server.User(1).name, server.User(1).password);
    dlg.edtSenha->setFocus();
    QTest::keyClick(dlg.edtSenha, Qt::Key_Enter); // the keypad's key as well
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    // After an accepted login, the data module holds the server user's id.
    EXPECT_EQ(dm.UsuarioID(), server.User(1).id);
}

TEST_F(LoginWithServerTest, ThreeRefusalsThenAGoodLoginOpenTheMainWindowWithTheProjects)
{
    OnLoginDialog([this](TfrmLogin& dlg) {
        // There are three refusals, the last with an empty password, and each shows one message.
        // The fourth attempt, with good credentials, accepts the dialog.
        for (const char* wrong : {"a", "b", ""}) {
            Type(dlg, server.User(0).name, QString::fromLatin1(wrong));
            QTest::mouseClick(dlg.btnLogin, Qt::LeftButton);
        }
        Type(dlg, server.User(1).name, server.User(1).password);
        QTest::mouseClick(dlg.btnLogin, Qt::LeftButton);
    });
    QStringList projects;
    QString userLabel;
    bool recorteHidden = false;
    // Once the main window runs, read what it shows and close it.
    std::function<void()> whenShown = [&] {
        if (frmPrincipal == nullptr || !frmPrincipal->isVisible()) {
            QTimer::singleShot(0, whenShown);
            return;
        }
        for (int i = 0; i < frmPrincipal->cbbProjetos->count(); ++i)
            projects << frmPrincipal->cbbProjetos->itemText(i);
        userLabel = frmPrincipal->Label2->text();
        recorteHidden = frmRecorte != nullptr && !frmRecorte->isVisible();
        frmPrincipal->close();
    };
    QTimer::singleShot(0, whenShown);

    EXPECT_EQ(app::RunClient(), 0);
    EXPECT_EQ(messages.size(), 3);
    EXPECT_TRUE(errors.isEmpty()) << errors.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(projects, (QStringList{"Quabeno", "Tessolin", "Marvelo"}));
    EXPECT_EQ(userLabel, QStringLiteral("Usuario: ") + server.User(1).name);
    EXPECT_TRUE(recorteHidden);
    // The login succeeded, so closing the main window does not mark the application terminated.
    EXPECT_FALSE(app::Application().Terminated());
}

} // namespace
