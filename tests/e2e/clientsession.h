#pragma once

// The built client as a process on the test's X server, driven as a user drives it: xdotool
// moves the pointer, clicks and types, and the probe loaded into the client (clientprobeplugin)
// tells where each control is and what it shows. The test program runs its own Qt event loop
// on the same X server, which takes the screenshots.
#include <QImage>
#include <QJsonArray>
#include <QJsonObject>
#include <QPoint>
#include <QProcess>
#include <QRect>
#include <QString>
#include <QStringList>

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/gui_stall_detector.h"

namespace testenv {
class SimulatedSite;
}

namespace e2e {

// One visible widget of the client, as the probe reports it (rectangles on the screen).
struct Widget {
    QString id;
    QString parent;
    QString cls;
    QString name;
    QString text;
    QString title;
    // A window's X window id, empty for a widget inside a window.
    QString wid;
    QRect rect;
    bool enabled = false;
    bool checked = false;
};

// One cell of an item view's row; `rect` is empty while the cell is not shown.
struct Cell {
    QString text;
    QJsonObject roles;
    QRect rect;
};

// One row of an item view, depth first; `rect` is empty while the row is not shown. `cells`
// holds every column of the row, the first (the row's own text, roles and rectangle) included.
struct Row {
    int depth = 0;
    QString text;
    QJsonObject roles;
    bool expanded = false;
    QRect rect;
    std::vector<Cell> cells;
};

// One stall of the client's GUI thread as its probe measured it: how long, what held it in
// parts, and the probe's whole description (wall time, run-queue wait, what held it).
struct ClientStall {
    qint64 ms = 0;
    QString text;
    testenv::GuiStall stall;
};

// The stalls a client's probe wrote to its standard error (its "zorva-stall-json:" lines).
std::vector<ClientStall> stallsInOutput(const QString& output);
// The stalls of a client whose probe listens on `socket`; none when it does not answer.
std::optional<std::vector<ClientStall>> probeStalls(const QString& socket);

// The widgets of one moment, with the look-ups the tests share.
class Screen {
public:
    explicit Screen(std::vector<Widget> widgets) : m_widgets(std::move(widgets)) {}
    const std::vector<Widget>& all() const { return m_widgets; }
    // The first widget with this object name (and class, when given).
    std::optional<Widget> find(const QString& name, const QString& cls = QString()) const;
    // Every widget of this class, top to bottom, then left to right.
    std::vector<Widget> ofClass(const QString& cls) const;
    // Whether `widget` lies inside the widget with id `ancestor`.
    bool inside(const Widget& widget, const QString& ancestor) const;
    // The widget with this object name inside the widget with id `ancestor` (anywhere when
    // `ancestor` is empty).
    std::optional<Widget> findIn(const QString& ancestor, const QString& name) const;

private:
    std::vector<Widget> m_widgets;
};

// Runs xdotool with these arguments; whether it exited with 0.
bool xdotool(const QStringList& arguments);
// An X window's position and size as xdotool reads them (empty when it cannot).
QRect windowGeometry(const QString& windowId);

// A screen point of a widget of `window` (the probe's rectangles, which come from Qt's record of
// the window's place) moved to where the X server has the window. A dialog shown on a loaded
// machine can keep Qt's record at the window manager's first place, so a click at the recorded
// point lands beside it. The point unchanged when the server's place cannot be read.
QPoint serverPointOf(const Widget& window, QPoint point);
void click(QPoint at, int button = 1, int count = 1);
// Types text into the focused control.
void type(const QString& text);
void key(const QString& keys);

// Lets the test's event loop run until `done` holds or `ms` have passed.
bool waitUntil(const std::function<bool()>& done, int ms);

// The video pictures of the screen: the share of near-black pixels (every channel within 8 of
// #000000) in a rectangle, and whether two pictures of a rectangle differ visibly.
double blackShare(const QImage& screen, const QRect& rect);
bool picturesDiffer(const QImage& first, const QImage& second, const QRect& rect);

class ClientProcess {
public:
    ClientProcess() = default;
    ~ClientProcess();
    ClientProcess(const ClientProcess&) = delete;
    ClientProcess& operator=(const ClientProcess&) = delete;

    // Starts the built client (the test build's program unless `program` names another) with
    // the probe and `environment` (NAME=value) added; false when it does not start or its probe
    // does not answer within a minute.
    bool start(const QStringList& environment = {}, const QString& program = QString());
    // Makes start() run the client as this user and group (through setpriv, by a test that runs
    // as root), its work folder handed to that user; the test's home must be that user's too.
    void runAs(uid_t uid, gid_t gid) {
        m_uid = uid;
        m_gid = gid;
        m_runAs = true;
    }
    // Ends a running client: SIGTERM, SIGKILL after 5 s.
    void stop();
    qint64 pid() const { return m_pid; }
    bool running() const;
    // Waits for the process to end; its exit code, or -1 when it did not end in time or
    // crashed.
    int waitForExit(int ms);
    // What the client wrote to standard error (Qt's and the sanitizers' reports).
    std::string errorOutput() const;
    // The client's own log: the files it writes under its data folder's "log/" (the test's
    // XDG data folder, which the client shares), in name order.
    std::string logText() const;

    // The probe's answers; empty when the client does not answer.
    Screen screen();
    std::vector<Row> rows(const QString& viewId);
    QString modal();
    // Every stall of the client's GUI thread so far: the probe's answer while the client runs,
    // the lines it wrote to standard error once it has ended (its shutdown included); none when
    // the running client's probe does not answer.
    std::optional<std::vector<ClientStall>> stalls();
    // The text of every toast the client has shown since it started.
    QStringList toastsShown();

    // Waits for a visible widget with this object name (and class) and returns it.
    std::optional<Widget> waitFor(const QString& name, const QString& cls = QString(),
                                  int ms = 30000);
    // Clicks into a line edit, selects what it holds and types `text`, until the edit reads
    // `text` (a loaded machine may lose the first click or key).
    bool fill(const QString& name, const QString& text, const QString& inside = QString());
    // Clicks the centre of a visible widget found by object name (inside the widget with id
    // `inside`, when given).
    bool clickOn(const QString& name, const QString& inside = QString(), int count = 1);

private:
    QJsonValue ask(const QString& request);

    QProcess m_process;
    qint64 m_pid = 0;
    bool m_runAs = false;
    uid_t m_uid = 0;
    gid_t m_gid = 0;
    QString m_socket;
    QString m_errorFile;
};

// The sign-in dialog filled in and confirmed: server, account and password typed, "sign in"
// clicked. The certificate question, when it comes, is answered by the caller.
bool typeSignIn(ClientProcess& client, const QString& address, int port, const QString& account,
                const QString& password);
// The whole sign-in against the site: typed, the certificate trusted at the question, and the
// main window shown with its device tree.
bool signIn(ClientProcess& client, const testenv::SimulatedSite& site);
// The same with another account of the site.
bool signIn(ClientProcess& client, const testenv::SimulatedSite& site, const QString& account,
            const QString& password);

// The device tree of the shown page with the project and region rows expanded by clicks on
// their arrows, once every row named in `wanted` is shown (or a minute has passed).
std::vector<Row> expandTree(ClientProcess& client, const std::vector<QString>& wanted);
// The name a device tree row shows.
QString rowName(const Row& row);
// Checks the rows named in `chosen` by their boxes (16 pixels wide, 24 into the row's indent) in
// the tree `view`, and waits until every one of them reads checked.
bool checkDevices(ClientProcess& client, const Widget& view, const std::vector<Row>& rows,
                  const std::vector<QString>& chosen);
// The play time the timeline shows at the selected row's cursor ("hh:mm:ss"), as seconds of the
// day; -1 when none is shown.
int shownPlayTime(const Screen& screen);

// The video cells of the shown wall, top to bottom, left to right; each cell's picture area.
std::vector<Widget> videoCells(ClientProcess& client);
std::optional<Widget> pictureOf(ClientProcess& client, const Widget& cell);

}  // namespace e2e
