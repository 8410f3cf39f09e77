#include "clientsession.h"

#include <QColor>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QLocalSocket>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTest>
#include <QTime>

#include <algorithm>
#include <map>
#include <cstdlib>

#include <unistd.h>

#include <gtest/gtest.h>

#include "support/simulated_site.h"
#include "support/test_env.h"

namespace e2e {

namespace {

// This program runs no product code: the client runs in a process of its own, whose own detector
// watches it. The test's waits for the client and reads of its pictures are not the product's.
const bool g_bodiesNotWatched = [] {
    testenv::testBodiesRunNoProductCode();
    return true;
}();

// How long a client whose probe has closed may take to end: its core winds down after the event
// loop, handed-off players for up to 15 s of it, slower under the sanitizers on a busy machine.
constexpr int kEndingMs = 60000;

QRect rectOf(const QJsonObject& object) {
    return QRect(
        object.value(QStringLiteral("x")).toInt(), object.value(QStringLiteral("y")).toInt(),
        object.value(QStringLiteral("w")).toInt(), object.value(QStringLiteral("h")).toInt());
}

QString fromStd(const std::string& text) {
    return QString::fromStdString(text);
}

// The sanitizers' suppressions of system-library reports reach the client through the
// environment, as the test programs load them themselves.
void addSuppressions(QProcessEnvironment* environment) {
    const std::pair<const char*, const char*> files[] = {{"ASAN_OPTIONS", ZORVA_ASAN_SUPP},
                                                         {"LSAN_OPTIONS", ZORVA_LSAN_SUPP}};
    for (const auto& [name, file] : files) {
        QString value = environment->value(QString::fromLatin1(name));
        if (!value.isEmpty()) {
            value += QLatin1Char(':');
        }
        value += QStringLiteral("suppressions=") + QString::fromLatin1(file);
        environment->insert(QString::fromLatin1(name), value);
    }
}

}  // namespace

// ---- the widgets of a moment ----

std::optional<Widget> Screen::find(const QString& name, const QString& cls) const {
    for (const Widget& widget : m_widgets) {
        if (widget.name == name && (cls.isEmpty() || widget.cls == cls)) {
            return widget;
        }
    }
    return std::nullopt;
}

std::vector<Widget> Screen::ofClass(const QString& cls) const {
    std::vector<Widget> found;
    for (const Widget& widget : m_widgets) {
        if (widget.cls == cls) {
            found.push_back(widget);
        }
    }
    std::sort(found.begin(), found.end(), [](const Widget& a, const Widget& b) {
        return a.rect.y() != b.rect.y() ? a.rect.y() < b.rect.y() : a.rect.x() < b.rect.x();
    });
    return found;
}

bool Screen::inside(const Widget& widget, const QString& ancestor) const {
    QString parent = widget.parent;
    for (int depth = 0; !parent.isEmpty() && depth < 64; ++depth) {
        if (parent == ancestor) {
            return true;
        }
        const auto up = std::find_if(m_widgets.begin(), m_widgets.end(),
                                     [&](const Widget& w) { return w.id == parent; });
        if (up == m_widgets.end()) {
            return false;
        }
        parent = up->parent;
    }
    return false;
}

std::optional<Widget> Screen::findIn(const QString& ancestor, const QString& name) const {
    if (ancestor.isEmpty()) {
        return find(name);
    }
    for (const Widget& widget : m_widgets) {
        if (widget.name == name && inside(widget, ancestor)) {
            return widget;
        }
    }
    return std::nullopt;
}

// ---- input ----

// Runs an X tool to its end (at most 15 s) while the test's own windows keep answering; whether
// it exited with 0, and its standard output.
static bool runTool(const QString& program, const QStringList& arguments,
                    QString* output = nullptr) {
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForStarted(5000)) {
        return false;
    }
    QElapsedTimer timer;
    timer.start();
    while (process.state() != QProcess::NotRunning && timer.elapsed() < 15000) {
        QTest::qWait(10);
    }
    if (output != nullptr) {
        *output = QString::fromLatin1(process.readAllStandardOutput());
    }
    return process.state() == QProcess::NotRunning && process.exitCode() == 0;
}

bool xdotool(const QStringList& arguments) {
    return runTool(QStringLiteral("xdotool"), arguments);
}

QRect windowGeometry(const QString& windowId) {
    QString text;
    if (!runTool(QStringLiteral("xdotool"),
                 {QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), windowId},
                 &text)) {
        return QRect();
    }
    std::map<QString, int> values;
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        const int eq = line.indexOf(QLatin1Char('='));
        if (eq > 0) {
            values[line.left(eq)] = line.mid(eq + 1).toInt();
        }
    }
    return QRect(values[QStringLiteral("X")], values[QStringLiteral("Y")],
                 values[QStringLiteral("WIDTH")], values[QStringLiteral("HEIGHT")]);
}

QPoint serverPointOf(const Widget& window, QPoint point) {
    QString text;
    if (window.wid.isEmpty() ||
        !runTool(QStringLiteral("xwininfo"), {QStringLiteral("-id"), window.wid}, &text)) {
        return point;
    }
    const QRegularExpressionMatch x =
        QRegularExpression(QStringLiteral("Absolute upper-left X:\\s+(-?\\d+)")).match(text);
    const QRegularExpressionMatch y =
        QRegularExpression(QStringLiteral("Absolute upper-left Y:\\s+(-?\\d+)")).match(text);
    if (!x.hasMatch() || !y.hasMatch()) {
        return point;
    }
    return point + QPoint(x.captured(1).toInt(), y.captured(1).toInt()) - window.rect.topLeft();
}

void click(QPoint at, int button, int count) {
    // No --sync: it waits for the pointer to move, for ever when it is there already.
    xdotool({QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y())});
    QTest::qWait(100);
    xdotool({QStringLiteral("click"), QStringLiteral("--repeat"), QString::number(count),
             QStringLiteral("--delay"), QStringLiteral("120"), QString::number(button)});
}

void type(const QString& text) {
    xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("40"), text});
}

void key(const QString& keys) {
    xdotool({QStringLiteral("key"), QStringLiteral("--clearmodifiers"), keys});
}

bool waitUntil(const std::function<bool()>& done, int ms) {
    QElapsedTimer timer;
    timer.start();
    for (;;) {
        {
            // Asking the client and reading its pictures is the test's own time.
            const testenv::GuiStallDetector::Excluded testTime(testenv::guiStallDetector());
            if (done()) {
                return true;
            }
        }
        if (timer.elapsed() >= ms) {
            return false;
        }
        QTest::qWait(200);
    }
}

// ---- pictures ----

double blackShare(const QImage& screen, const QRect& rect) {
    const QRect area = rect.intersected(screen.rect());
    if (area.isEmpty()) {
        return 1.0;
    }
    long black = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const QRgb pixel = screen.pixel(x, y);
            if (qRed(pixel) <= 8 && qGreen(pixel) <= 8 && qBlue(pixel) <= 8) {
                ++black;
            }
        }
    }
    return static_cast<double>(black) / (static_cast<double>(area.width()) * area.height());
}

bool picturesDiffer(const QImage& first, const QImage& second, const QRect& rect) {
    const QRect area = rect.intersected(first.rect()).intersected(second.rect());
    if (area.isEmpty()) {
        return false;
    }
    long changed = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const QRgb a = first.pixel(x, y);
            const QRgb b = second.pixel(x, y);
            const int most = std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                                       std::abs(qBlue(a) - qBlue(b))});
            if (most > 24) {
                ++changed;
            }
        }
    }
    // A second's step of the clock text alone changes some hundred pixels.
    return changed * 1000 > static_cast<long>(area.width()) * area.height();
}

// ---- the client ----

ClientProcess::~ClientProcess() {
    stop();
}

void ClientProcess::stop() {
    // Waiting for the client to end is the test's own time.
    const testenv::GuiStallDetector::Excluded testTime(testenv::guiStallDetector());
    if (m_process.state() != QProcess::NotRunning) {
        m_process.terminate();
        if (!m_process.waitForFinished(5000)) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
}

bool ClientProcess::start(const QStringList& environment, const QString& program) {
    const std::string work = testenv::makeTempDir("client");
    m_socket = fromStd(work) + QStringLiteral("/probe.sock");
    m_errorFile = fromStd(work) + QStringLiteral("/stderr.txt");
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    addSuppressions(&env);
    env.insert(QStringLiteral("QT_PLUGIN_PATH"), QStringLiteral(ZORVA_PROBE_PLUGIN_DIR));
    env.insert(QStringLiteral("QT_QPA_GENERIC_PLUGINS"), QStringLiteral("zorvaprobe"));
    env.insert(QStringLiteral("ZORVA_PROBE_SOCKET"), m_socket);
    for (const QString& setting : environment) {
        const int eq = setting.indexOf(QLatin1Char('='));
        env.insert(setting.left(eq), setting.mid(eq + 1));
    }
    m_process.setProcessEnvironment(env);
    m_process.setStandardOutputFile(QProcess::nullDevice());
    m_process.setStandardErrorFile(m_errorFile);
    const QString client = program.isEmpty() ? QStringLiteral(ZORVA_CLIENT_PROGRAM) : program;
    if (m_runAs) {
        // The probe's socket is made by the client in this folder.
        if (chown(work.c_str(), m_uid, m_gid) != 0) {
            return false;
        }
        m_process.start(
            QStringLiteral("setpriv"),
            {QStringLiteral("--reuid=%1").arg(m_uid), QStringLiteral("--regid=%1").arg(m_gid),
             QStringLiteral("--clear-groups"), QStringLiteral("--"), client});
    } else {
        m_process.start(client, QStringList());
    }
    {
        const testenv::GuiStallDetector::Excluded testTime(testenv::guiStallDetector());
        if (!m_process.waitForStarted(10000)) {
            return false;
        }
    }
    m_pid = m_process.processId();
    return waitUntil([&] { return ask(QStringLiteral("modal")).isObject() || !running(); },
                     60000) &&
           running();
}

bool ClientProcess::running() const {
    return m_process.state() != QProcess::NotRunning;
}

int ClientProcess::waitForExit(int ms) {
    QElapsedTimer timer;
    timer.start();
    while (running() && timer.elapsed() < ms) {
        {
            const testenv::GuiStallDetector::Excluded testTime(testenv::guiStallDetector());
            m_process.waitForFinished(50);
        }
        QTest::qWait(10);
    }
    if (running()) {
        return -1;
    }
    return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
}

std::string ClientProcess::errorOutput() const {
    return testenv::readFile(m_errorFile.toStdString());
}

std::string ClientProcess::logText() const {
    const QString base = QProcessEnvironment::systemEnvironment().value(
        QStringLiteral("XDG_DATA_HOME"), QDir::homePath() + QStringLiteral("/.local/share"));
    const QDir folder(base + QStringLiteral("/Quendra/ZorvaUtility/log"));
    std::string text;
    for (const QString& name :
         folder.entryList({QStringLiteral("*.log")}, QDir::Files, QDir::Name)) {
        text += testenv::readFile(folder.filePath(name).toStdString());
    }
    return text;
}

namespace {

// One request to a client's probe; an empty value when it does not answer. Waiting for the
// client's answer is the test's own time.
QJsonValue askProbe(const QString& path, const QString& request) {
    const testenv::GuiStallDetector::Excluded testTime(testenv::guiStallDetector());
    QLocalSocket socket;
    socket.connectToServer(path);
    if (!socket.waitForConnected(2000)) {
        return QJsonValue();
    }
    socket.write(request.toUtf8() + '\n');
    socket.flush();
    QByteArray reply;
    QElapsedTimer timer;
    timer.start();
    while (!reply.endsWith('\n') && timer.elapsed() < 15000) {
        if (socket.waitForReadyRead(100)) {
            reply += socket.readAll();
        } else if (socket.state() != QLocalSocket::ConnectedState) {
            break;
        }
    }
    const QJsonDocument document = QJsonDocument::fromJson(reply);
    return document.isArray() ? QJsonValue(document.array()) : QJsonValue(document.object());
}

ClientStall stallOf(const QJsonObject& object) {
    ClientStall found;
    const auto number = [](const QJsonObject& in, const char* key) {
        return static_cast<qint64>(in.value(QLatin1String(key)).toDouble());
    };
    found.stall.ms = number(object, "ms");
    found.stall.wallMs = number(object, "wallMs");
    found.stall.waitMs = number(object, "waitMs");
    found.stall.what = object.value(QStringLiteral("what")).toString();
    for (const QJsonValue& value : object.value(QStringLiteral("parts")).toArray()) {
        const QJsonObject part = value.toObject();
        QStringList names;
        for (const QJsonValue& name : part.value(QStringLiteral("names")).toArray()) {
            names << name.toString();
        }
        found.stall.parts.push_back(
            {number(part, "ms"), part.value(QStringLiteral("what")).toString(), names});
    }
    found.ms = found.stall.ms;
    found.text = testenv::GuiStallDetector::describe(found.stall);
    return found;
}

}  // namespace

std::vector<ClientStall> stallsInOutput(const QString& output) {
    std::vector<ClientStall> found;
    const QString prefix = QStringLiteral("zorva-stall-json: ");
    for (const QString& line : output.split(QLatin1Char('\n'))) {
        if (line.startsWith(prefix)) {
            found.push_back(
                stallOf(QJsonDocument::fromJson(line.mid(prefix.size()).toUtf8()).object()));
        }
    }
    return found;
}

std::optional<std::vector<ClientStall>> probeStalls(const QString& socket) {
    const QJsonValue answer = askProbe(socket, QStringLiteral("stalls"));
    if (!answer.isArray()) {
        return std::nullopt;
    }
    std::vector<ClientStall> found;
    for (const QJsonValue& value : answer.toArray()) {
        found.push_back(stallOf(value.toObject()));
    }
    return found;
}

QJsonValue ClientProcess::ask(const QString& request) {
    return askProbe(m_socket, request);
}

Screen ClientProcess::screen() {
    std::vector<Widget> widgets;
    const QJsonArray list = ask(QStringLiteral("widgets")).toArray();
    for (const QJsonValue& value : list) {
        const QJsonObject object = value.toObject();
        Widget widget;
        widget.id = object.value(QStringLiteral("id")).toString();
        widget.parent = object.value(QStringLiteral("parent")).toString();
        widget.cls = object.value(QStringLiteral("class")).toString();
        widget.name = object.value(QStringLiteral("name")).toString();
        widget.text = object.value(QStringLiteral("text")).toString();
        widget.title = object.value(QStringLiteral("title")).toString();
        widget.wid = object.value(QStringLiteral("wid")).toString();
        widget.rect = rectOf(object);
        widget.enabled = object.value(QStringLiteral("enabled")).toBool();
        widget.checked = object.value(QStringLiteral("checked")).toBool();
        widgets.push_back(widget);
    }
    return Screen(std::move(widgets));
}

std::vector<Row> ClientProcess::rows(const QString& viewId) {
    std::vector<Row> rows;
    const QJsonArray list = ask(QStringLiteral("model ") + viewId).toArray();
    for (const QJsonValue& value : list) {
        const QJsonObject object = value.toObject();
        Row row;
        row.depth = object.value(QStringLiteral("depth")).toInt();
        row.text = object.value(QStringLiteral("text")).toString();
        row.roles = object.value(QStringLiteral("roles")).toObject();
        row.expanded = object.value(QStringLiteral("expanded")).toBool();
        row.rect = rectOf(object);
        for (const QJsonValue& cell : object.value(QStringLiteral("cells")).toArray()) {
            const QJsonObject fields = cell.toObject();
            row.cells.push_back({fields.value(QStringLiteral("text")).toString(),
                                 fields.value(QStringLiteral("roles")).toObject(), rectOf(fields)});
        }
        rows.push_back(row);
    }
    return rows;
}

QString ClientProcess::modal() {
    return ask(QStringLiteral("modal")).toObject().value(QStringLiteral("id")).toString();
}

QStringList ClientProcess::toastsShown() {
    QStringList texts;
    for (const QJsonValue& value : ask(QStringLiteral("toasts")).toArray()) {
        texts << value.toString();
    }
    return texts;
}

std::optional<std::vector<ClientStall>> ClientProcess::stalls() {
    if (running()) {
        const std::optional<std::vector<ClientStall>> answer = probeStalls(m_socket);
        // A client that ended meanwhile left its stalls in its standard error; one that is
        // ending (its event loop over, its core still winding down) has closed the probe and
        // leaves them there once it has gone. A client whose probe stays silent while it keeps
        // running is frozen.
        if (answer) {
            return answer;
        }
        if (running() && waitForExit(kEndingMs) == -1 && running()) {
            return std::nullopt;
        }
    }
    return stallsInOutput(QString::fromStdString(errorOutput()));
}

std::optional<Widget> ClientProcess::waitFor(const QString& name, const QString& cls, int ms) {
    std::optional<Widget> found;
    waitUntil(
        [&] {
            found = screen().find(name, cls);
            return found.has_value() || !running();
        },
        ms);
    return found;
}

bool ClientProcess::fill(const QString& name, const QString& text, const QString& inside) {
    for (int attempt = 0; attempt < 4; ++attempt) {
        const Screen now = screen();
        const std::optional<Widget> edit = now.findIn(inside, name);
        if (!edit) {
            return false;
        }
        if (edit->text == text) {
            return true;
        }
        click(edit->rect.center());
        QTest::qWait(200);
        key(QStringLiteral("ctrl+a"));
        key(QStringLiteral("BackSpace"));
        type(text);
        // A sanitized client on a busy two-core machine takes seconds to answer a burst of
        // typed keys: the bound only ends a wait for keys that were lost.
        bool filled = waitUntil(
            [&] {
                const Screen after = screen();
                const std::optional<Widget> read = after.findIn(inside, name);
                return read && read->text == text;
            },
            15000);
        if (filled) {
            return true;
        }
    }
    return false;
}

bool ClientProcess::clickOn(const QString& name, const QString& inside, int count) {
    const Screen now = screen();
    const std::optional<Widget> widget = now.findIn(inside, name);
    if (!widget) {
        return false;
    }
    click(widget->rect.center(), 1, count);
    return true;
}

// ---- the steps every test takes ----

bool typeSignIn(ClientProcess& client, const QString& address, int port, const QString& account,
                const QString& password) {
    // The dialog shows once the core has started and the main window is built: a sanitized
    // client on a loaded machine takes tens of seconds for that, and the bound only keeps a
    // broken client from hanging the test.
    bool typed = false;
    QString dialogId;
    // After a sign-out the dialog that was shown before may still be on the probe's list for a
    // moment while the one the user types into comes up: each try finds the dialog anew.
    for (int attempt = 0; attempt < 3 && !typed; ++attempt) {
        const std::optional<Widget> dialog = client.waitFor(
            QStringLiteral("AccountLoginDialog"), QString(), attempt == 0 ? 180000 : 30000);
        if (!dialog) {
            ADD_FAILURE() << "no sign-in dialog";
            return false;
        }
        dialogId = dialog->id;
        typed =
            client.fill(QStringLiteral("lineEditServerIP"), address, dialog->id) &&
            client.fill(QStringLiteral("lineEditServerPort"), QString::number(port), dialog->id) &&
            client.fill(QStringLiteral("comboAccount"), account, dialog->id) &&
            client.fill(QStringLiteral("KXPasswordLineEdit"), password, dialog->id);
        if (!typed) {
            QTest::qWait(1000);
        }
    }
    if (!typed) {
        ADD_FAILURE() << "the sign-in fields did not take the typed texts";
        return false;
    }
    const bool enabled = waitUntil(
        [&] {
            const std::optional<Widget> button = client.screen().find(QStringLiteral("btnLogin"));
            return button && button->enabled;
        },
        // One reading of a sanitized client on a loaded machine can take seconds.
        60000);
    if (!enabled) {
        ADD_FAILURE() << "the sign-in button stayed disabled";
        return false;
    }
    return client.clickOn(QStringLiteral("btnLogin"), dialogId);
}

bool signIn(ClientProcess& client, const testenv::SimulatedSite& site) {
    return signIn(client, site, fromStd(site.account()), fromStd(site.password()));
}

bool signIn(ClientProcess& client, const testenv::SimulatedSite& site, const QString& account,
            const QString& password) {
    if (!typeSignIn(client, QStringLiteral("127.0.0.1"), site.httpsPort(), account, password)) {
        return false;
    }
    int trusted = 0;
    std::optional<Widget> placed;
    const bool shown = waitUntil(
        [&] {
            const Screen now = client.screen();
            const std::optional<Widget> question =
                now.find(QStringLiteral("trustCertificateDialog"));
            if (question) {
                ++trusted;
                // The question's "trust and sign in" button, clicked once the window manager
                // has placed the question (its place read twice alike), and again when it is
                // still there after two more readings: a click on a question that is still
                // being placed lands beside it, and one click every ten readings left a single
                // click within the bound where a loaded machine answers each reading slowly.
                const std::optional<Widget> ok = now.findIn(question->id, QStringLiteral("btnOK"));
                if (ok && placed && placed->rect == ok->rect) {
                    click(ok->rect.center());
                    placed.reset();
                } else {
                    placed = ok;
                }
                return false;
            }
            placed.reset();
            return now.find(QStringLiteral("deviceTreeView")).has_value();
        },
        // Only against a broken client: a sanitized one on a loaded machine signs in slowly.
        180000);
    EXPECT_GT(trusted, 0) << "the site's certificate was not asked about";
    return shown;
}

QString rowName(const Row& row) {
    // The device tree paints its rows from its own name role.
    return row.roles.value(QStringLiteral("267")).toString();
}

bool checkDevices(ClientProcess& client, const Widget& view, const std::vector<Row>& rows,
                  const std::vector<QString>& chosen) {
    for (const QString& name : chosen) {
        for (const Row& row : rows) {
            if (rowName(row) == name) {
                click(QPoint(row.rect.x() + 12 * row.depth + 32, row.rect.y() + 14));
            }
        }
    }
    return waitUntil(
        [&] {
            size_t checked = 0;
            for (const Row& row : client.rows(view.id)) {
                const bool wanted =
                    std::find(chosen.begin(), chosen.end(), rowName(row)) != chosen.end();
                // The check state role: 3 is checked.
                checked += wanted && row.roles.value(QStringLiteral("271")).toString() == "3";
            }
            return checked == chosen.size();
        },
        5000);
}

int shownPlayTime(const Screen& screen) {
    const std::optional<Widget> timeline =
        screen.find(QStringLiteral("timelineWidget"), QStringLiteral("KXTimelineWidget"));
    if (!timeline) {
        return -1;
    }
    for (const Widget& widget : screen.all()) {
        if (widget.cls != QStringLiteral("QLabel") || !screen.inside(widget, timeline->id)) {
            continue;
        }
        const QTime time = QTime::fromString(widget.text, QStringLiteral("hh:mm:ss"));
        if (time.isValid()) {
            return time.msecsSinceStartOfDay() / 1000;
        }
    }
    return -1;
}

std::vector<Row> expandTree(ClientProcess& client, const std::vector<QString>& wanted) {
    std::vector<Row> rows;
    const std::optional<Widget> view = client.waitFor(QStringLiteral("deviceTreeView"));
    if (!view) {
        return {};
    }
    auto allShown = [&] {
        for (const QString& name : wanted) {
            const auto row = std::find_if(rows.begin(), rows.end(),
                                          [&](const Row& r) { return rowName(r) == name; });
            if (row == rows.end() || row->rect.isEmpty()) {
                return false;
            }
        }
        return !rows.empty();
    };
    // The rows come in as the regions and their devices load: a closed project or region row
    // is opened by a click on its arrow, until every wanted row is shown.
    waitUntil(
        [&] {
            rows = client.rows(view->id);
            const auto closed = std::find_if(rows.begin(), rows.end(), [](const Row& row) {
                const int type = row.roles.value(QStringLiteral("257")).toString().toInt();
                return (type == 1 || type == 2) && !row.expanded && !row.rect.isEmpty();
            });
            if (closed == rows.end()) {
                return allShown();
            }
            // The arrow sits 8 pixels into the row's indent of 12 per level, 6 from its top.
            const Row target = *closed;
            click(QPoint(target.rect.x() + 12 * target.depth + 16, target.rect.y() + 14));
            waitUntil(
                [&] {
                    for (const Row& row : client.rows(view->id)) {
                        if (rowName(row) == rowName(target) && row.depth == target.depth) {
                            return row.expanded;
                        }
                    }
                    return false;
                },
                5000);
            return false;
        },
        60000);
    return rows;
}

std::vector<Widget> videoCells(ClientProcess& client) {
    return client.screen().ofClass(QStringLiteral("VideoCellWidget"));
}

std::optional<Widget> pictureOf(ClientProcess& client, const Widget& cell) {
    return client.screen().findIn(cell.id, QStringLiteral("videoViewWidget"));
}

}  // namespace e2e
