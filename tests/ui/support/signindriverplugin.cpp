// A Qt plugin that the process tests load into the built client, in place of the sign-in
// dialog the client does not have yet: with QT_QPA_GENERIC_PLUGINS=zorvasignin and
// QT_PLUGIN_PATH naming the folder above generic/, QGuiApplication makes the driver below.
// Once the client's event loop runs, the driver does on the GUI thread what the dialog does:
// it points the client's own core at a private server (127.0.0.1 and ZORVA_SIGNIN_PORT),
// trusts that server's certificate by its fingerprint (ZORVA_SIGNIN_FINGERPRINT) and signs in
// with ZORVA_SIGNIN_ACCOUNT and ZORVA_SIGNIN_PASSWORD. It writes "login=<result code>" (or
// "login=<what failed>") into the file that ZORVA_SIGNIN_RESULT names.
//
// The functions it calls are the client's, exported by the program: the plugin links none of
// the client's libraries, so it acts on the program's one core and application object.
#include <QByteArray>
#include <QFile>
#include <QGenericPlugin>
#include <QObject>
#include <QTimer>
#include <cstdint>

#include "core/app/zorvaapp.h"
#include "ui/app/zorvaappglobals.h"

class SignInDriver : public QObject {
    Q_OBJECT

public:
    SignInDriver() { QTimer::singleShot(0, this, &SignInDriver::signIn); }

public slots:
    void slotResponse(int iID, int iParam0, int /*iParam1*/, long long /*llParam*/) {
        if (m_id == 0 || static_cast<uint32_t>(iID) != m_id) {
            return;
        }
        m_id = 0;
        report(QByteArray::number(iParam0));
    }

private:
    void signIn() {
        ZorvaAppGlobals* globals = ZorvaAppGlobals::instance();
        ZorvaAppContext* context = globals != nullptr ? globals->appContext() : nullptr;
        if (context == nullptr || *context == nullptr) {
            report("no-core");
            return;
        }
        const int port = qEnvironmentVariableIntValue("ZORVA_SIGNIN_PORT");
        const QByteArray fingerprint = qgetenv("ZORVA_SIGNIN_FINGERPRINT");
        const QByteArray account = qgetenv("ZORVA_SIGNIN_ACCOUNT");
        const QByteArray password = qgetenv("ZORVA_SIGNIN_PASSWORD");
        if (ZorvaAppSetServerAddress(context, "127.0.0.1", port) != 0 ||
            ZorvaAppTrustServerCertificate(context, "127.0.0.1", port, fingerprint.constData()) !=
                0) {
            report("no-server");
            return;
        }
        globals->connectResponseSlot(0, this, SLOT(slotResponse(int, int, int, long long)));
        uint32_t id = 0;
        const int submitted =
            ZorvaAppLoginPrivate(context, &id, account.constData(), password.constData(), 0, 0);
        if (submitted != 0) {
            report("submit" + QByteArray::number(submitted));
            return;
        }
        m_id = id;
    }

    static void report(const QByteArray& result) {
        QFile file(qEnvironmentVariable("ZORVA_SIGNIN_RESULT"));
        if (file.open(QIODevice::WriteOnly)) {
            file.write("login=" + result + "\n");
        }
    }

    uint32_t m_id = 0;
};

class SignInDriverPlugin : public QGenericPlugin {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QGenericPluginFactoryInterface_iid FILE "signindriverplugin.json")

public:
    QObject* create(const QString& key, const QString& /*parameters*/) override {
        return key.compare(QLatin1String("zorvasignin"), Qt::CaseInsensitive) == 0
                   ? new SignInDriver
                   : nullptr;
    }
};

#include "signindriverplugin.moc"
