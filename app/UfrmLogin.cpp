/*
 * Builds a 323 x 158 login dialog with a user edit, a masked password edit and Login and Cancel
 * buttons, and centres it on the primary screen's free area. Login passes both texts to the data
 * module's FazerLogin and accepts only when the answer is exactly "OK". Any other answer is shown
 * as the message and the dialog stays open. Cancel ends the application before it rejects. Both
 * button handlers run through app::Guarded.
 */
#include "UfrmLogin.h"

#include "Application.h"
#include "UDM.h"

#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

TfrmLogin::TfrmLogin(TDM& dm, QWidget* AOwner) : QDialog(AOwner), FDM(dm)
{
    setObjectName(QStringLiteral("frmLogin"));
    setWindowTitle(QStringLiteral("Login Vestrila de Voridiz"));
    resize(323, 158);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    Panel1 = new QFrame(this);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    outer->addWidget(Panel1);

    auto* stack = new QVBoxLayout(Panel1);
    stack->setContentsMargins(7, 7, 7, 7);
    stack->setSpacing(3);
    Label1 = new QLabel(QStringLiteral("Usuario:"), Panel1);
    Label1->setObjectName(QStringLiteral("Label1"));
    edtUsuario = new QLineEdit(Panel1);
    edtUsuario->setObjectName(QStringLiteral("edtUsuario"));
    Label2 = new QLabel(QStringLiteral("Senha:"), Panel1);
    Label2->setObjectName(QStringLiteral("Label2"));
    edtSenha = new QLineEdit(Panel1);
    edtSenha->setObjectName(QStringLiteral("edtSenha"));
    edtSenha->setEchoMode(QLineEdit::Password);
    btnLogin = new QPushButton(QStringLiteral("Login"), Panel1);
    btnLogin->setObjectName(QStringLiteral("btnLogin"));
    // Neither button is auto-default, so Enter in an edit reaches the login only through the
    // returnPressed connections below, and only once.
    btnLogin->setAutoDefault(false);
    btnCancelar = new QPushButton(QStringLiteral("Cancelar"), Panel1);
    btnCancelar->setObjectName(QStringLiteral("btnCancelar"));
    btnCancelar->setAutoDefault(false);

    stack->addWidget(Label1);
    stack->addWidget(edtUsuario);
    stack->addWidget(Label2);
    stack->addWidget(edtSenha);
    auto* buttons = new QHBoxLayout();
    buttons->addStretch();
    buttons->addWidget(btnLogin);
    buttons->addWidget(btnCancelar);
    stack->addLayout(buttons);
    stack->addStretch();

    connect(btnLogin, &QPushButton::clicked, this,
            [this] { app::Guarded([this] { btnLoginClick(); }); });
    connect(btnCancelar, &QPushButton::clicked, this,
            [this] { app::Guarded([this] { btnCancelarClick(); }); });
    // Enter in either edit logs in, as operators expect of a login dialog.
    for (QLineEdit* edit : {edtUsuario, edtSenha})
        connect(edit, &QLineEdit::returnPressed, btnLogin, &QPushButton::click);

    // With no primary screen the dialog keeps the position the system gives it.
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        // The dialog's centre goes to the centre of the free area. With a 1920 x 1040 area centred
        // at (960, 520), the dialog moves to (960 - 161, 520 - 79) = (799, 441).
        move(area.center() - QPoint(width() / 2, height() / 2));
    }
}

void TfrmLogin::btnLoginClick()
{
    // The answer is text: "OK" on success, otherwise the message to show.
    const QString answer = FDM.FazerLogin(edtUsuario->text(), edtSenha->text());
    if (answer == QStringLiteral("OK")) {
        accept();
        return;
    }
    // Both edits keep their text, so the operator only corrects what was wrong.
    ShowMessage(answer);
    edtUsuario->setFocus();
}

void TfrmLogin::btnCancelarClick()
{
    // Ends the application, then closes the dialog with Rejected. FormCreate also ends the
    // application on any result but Accepted.
    app::Application().Terminate();
    reject();
}
