#pragma once

// The login dialog: the operator's user name and password, checked against
// the application server before the main window runs.

#include <QDialog>

class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class TDM;

class TfrmLogin : public QDialog
{
    Q_OBJECT

public:
    /// The login goes through dm (the application's data module).
    explicit TfrmLogin(TDM& dm, QWidget* AOwner = nullptr);

    QFrame* Panel1;
    QLabel* Label1;
    QLineEdit* edtUsuario;
    QLabel* Label2;
    QLineEdit* edtSenha;
    QPushButton* btnLogin;
    QPushButton* btnCancelar;

    void btnLoginClick();
    void btnCancelarClick();

private:
    TDM& FDM;
};
