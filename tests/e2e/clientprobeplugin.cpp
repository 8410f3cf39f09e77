// A Qt plugin that the end-to-end tests load into the built client (QT_QPA_GENERIC_PLUGINS=
// zorvaprobe, QT_PLUGIN_PATH naming the folder above generic/): it lets the test read what the
// windows show, never act on them. The test drives the client through the X server (xdotool)
// as a user would; the probe tells it where a control is and what it says.
//
// It listens on the local socket ZORVA_PROBE_SOCKET names and answers each request line with
// one line of JSON:
//   widgets        every visible widget: id, parent id, class, object name, global rectangle,
//                  text (label, button, line edit, combo box), enabled, checked, window title
//   model <id>     the rows of the item view with that id, depth first, collapsed ones too:
//                  depth, display text, every role that reads as text, expanded, and the row's
//                  global rectangle when shown; "cells" the same (text, roles, rectangle) for
//                  every column of the row, the first included
//   modal          the active modal window's id, or "" when none
//   stalls         the stalls of the client's GUI thread so far (support/gui_stall_detector.h:
//                  time away from the event loop's wait over the threshold, whatever it
//                  delivered meanwhile, less the time the thread waited for a CPU): ms, wallMs,
//                  waitMs, what held it, and its parts (ms, what, the names an allowance may
//                  give). Each is also written to standard error as it ends ("zorva-stall: ..."
//                  and "zorva-stall-json: {...}"), so a stall during shutdown is seen after the
//                  client's last answer.
// It links only Qt: it reads widgets through their Qt classes, never through the client's own.
// The time it spends answering is the test's, not the client's, and no stall.
#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QGenericPlugin>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTreeView>
#include <QWidget>

#include <cstdio>
#include <memory>

#include "support/gui_stall_detector.h"

namespace {

QString idOf(const QObject* object) {
    return object != nullptr ? QString::number(reinterpret_cast<quintptr>(object), 16) : QString();
}

QString textOf(const QWidget* widget) {
    if (const auto* label = qobject_cast<const QLabel*>(widget)) {
        return label->text();
    }
    if (const auto* button = qobject_cast<const QAbstractButton*>(widget)) {
        return button->text();
    }
    if (const auto* edit = qobject_cast<const QLineEdit*>(widget)) {
        return edit->text();
    }
    if (const auto* combo = qobject_cast<const QComboBox*>(widget)) {
        return combo->currentText();
    }
    // The client's painted text widgets (a list's empty hint) say what they show here.
    const QVariant shown = widget->property("shownText");
    if (shown.isValid()) {
        return shown.toString();
    }
    return QString();
}

void putRect(QJsonObject* out, const QRect& rect) {
    out->insert(QStringLiteral("x"), rect.x());
    out->insert(QStringLiteral("y"), rect.y());
    out->insert(QStringLiteral("w"), rect.width());
    out->insert(QStringLiteral("h"), rect.height());
}

QJsonArray visibleWidgets() {
    QJsonArray list;
    const QWidgetList all = QApplication::allWidgets();
    for (QWidget* widget : all) {
        if (!widget->isVisible()) {
            continue;
        }
        QJsonObject item;
        item.insert(QStringLiteral("id"), idOf(widget));
        item.insert(QStringLiteral("parent"), idOf(widget->parentWidget()));
        item.insert(QStringLiteral("class"),
                    QString::fromLatin1(widget->metaObject()->className()));
        item.insert(QStringLiteral("name"), widget->objectName());
        putRect(&item, QRect(widget->mapToGlobal(QPoint(0, 0)), widget->size()));
        item.insert(QStringLiteral("text"), textOf(widget));
        item.insert(QStringLiteral("enabled"), widget->isEnabled());
        if (const auto* button = qobject_cast<const QAbstractButton*>(widget)) {
            item.insert(QStringLiteral("checked"), button->isChecked());
        }
        if (widget->isWindow()) {
            item.insert(QStringLiteral("title"), widget->windowTitle());
            // The X window, for a test that must read where the server placed it.
            item.insert(QStringLiteral("wid"), QString::number(widget->winId()));
        }
        list.append(item);
    }
    return list;
}

// The display text, the roles that read as text and the global rectangle (empty when not
// shown) of one cell of a view.
QJsonObject cellOf(const QAbstractItemView* view, const QModelIndex& index) {
    QJsonObject item;
    item.insert(QStringLiteral("text"), index.data(Qt::DisplayRole).toString());
    // Views that paint their rows themselves keep the names in roles of their own.
    QJsonObject roles;
    QMap<int, QVariant> data = view->model()->itemData(index);
    // A model that only implements data() gives no user roles through itemData().
    for (int role = Qt::UserRole; role <= Qt::UserRole + 64; ++role) {
        const QVariant value = index.data(role);
        if (value.isValid() && !data.contains(role)) {
            data.insert(role, value);
        }
    }
    for (auto it = data.cbegin(); it != data.cend(); ++it) {
        if (it.value().canConvert<QString>()) {
            roles.insert(QString::number(it.key()), it.value().toString());
        }
    }
    item.insert(QStringLiteral("roles"), roles);
    QRect rect = view->visualRect(index);
    if (rect.isValid() && view->viewport()->rect().intersects(rect)) {
        rect.moveTopLeft(view->viewport()->mapToGlobal(rect.topLeft()));
    } else {
        rect = QRect();
    }
    putRect(&item, rect);
    return item;
}

void addRows(const QAbstractItemView* view, const QModelIndex& parent, int depth,
             QJsonArray* rows) {
    const QAbstractItemModel* model = view->model();
    const auto* tree = qobject_cast<const QTreeView*>(view);
    for (int row = 0; row < model->rowCount(parent); ++row) {
        const QModelIndex index = model->index(row, 0, parent);
        QJsonObject item = cellOf(view, index);
        item.insert(QStringLiteral("depth"), depth);
        item.insert(QStringLiteral("expanded"), tree != nullptr && tree->isExpanded(index));
        QJsonArray cells;
        for (int column = 0; column < model->columnCount(parent); ++column) {
            cells.append(cellOf(view, model->index(row, column, parent)));
        }
        item.insert(QStringLiteral("cells"), cells);
        rows->append(item);
        // A flat model may count its rows under any parent: the flag is what says an item has
        // none (views go by it too).
        if (!model->flags(index).testFlag(Qt::ItemNeverHasChildren)) {
            addRows(view, index, depth + 1, rows);
        }
    }
}

QJsonArray modelRows(const QString& id) {
    QJsonArray rows;
    const QWidgetList all = QApplication::allWidgets();
    for (QWidget* widget : all) {
        const auto* view = qobject_cast<const QAbstractItemView*>(widget);
        if (view != nullptr && idOf(view) == id && view->model() != nullptr) {
            addRows(view, view->rootIndex(), 0, &rows);
            break;
        }
    }
    return rows;
}

}  // namespace

class ClientProbe : public QObject {
    Q_OBJECT

public:
    ClientProbe() {
        const QString path = qEnvironmentVariable("ZORVA_PROBE_SOCKET");
        m_stalls =
            std::make_unique<testenv::GuiStallDetector>(testenv::GuiStallDetector::Mode::AllBusy);
        // Toasts show for a second or two: a test asking for the screen now and then on a loaded
        // machine can miss one, so each one shown is remembered.
        qApp->installEventFilter(this);
        QLocalServer::removeServer(path);
        connect(&m_server, &QLocalServer::newConnection, this, &ClientProbe::accept);
        m_server.listen(path);
        // A test that reads only the client's output (the run command's) learns from this line
        // that the client is watched.
        std::fprintf(stderr, "zorva-probe: watching the GUI thread, answering on %s\n",
                     path.toLocal8Bit().constData());
        std::fflush(stderr);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // A toast's text is painted once it shows, and again when the next one of a queue
        // replaces it in the same dialog; a repaint of the same text adds nothing while the
        // dialog stays up, but the same text shown again after it hid is another toast.
        if (event->type() == QEvent::Hide && watched->inherits("KXToastDialog")) {
            m_toastHidden = true;
        } else if (event->type() == QEvent::Paint) {
            const auto* label = qobject_cast<const QLabel*>(watched);
            if (label != nullptr && !label->text().isEmpty() && label->window() != nullptr &&
                label->window()->inherits("KXToastDialog") &&
                (m_toastHidden || m_toasts.isEmpty() ||
                 m_toasts.last().toString() != label->text())) {
                m_toasts.append(label->text());
                m_toastHidden = false;
            }
        }
        return false;
    }

private:
    void accept() {
        while (QLocalSocket* socket = m_server.nextPendingConnection()) {
            connect(socket, &QLocalSocket::readyRead, this, [this, socket] { answer(socket); });
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        }
    }

    void answer(QLocalSocket* socket) {
        const testenv::GuiStallDetector::Excluded probeTime(m_stalls.get());
        while (socket->canReadLine()) {
            const QString line = QString::fromUtf8(socket->readLine()).trimmed();
            QJsonDocument reply;
            if (line == QLatin1String("widgets")) {
                reply.setArray(visibleWidgets());
            } else if (line.startsWith(QLatin1String("model "))) {
                reply.setArray(modelRows(line.mid(6)));
            } else if (line == QLatin1String("modal")) {
                reply.setObject({{QStringLiteral("id"), idOf(QApplication::activeModalWidget())}});
            } else if (line == QLatin1String("toasts")) {
                reply.setArray(m_toasts);
            } else if (line == QLatin1String("stalls")) {
                for (const testenv::GuiStall& stall : m_stalls->takeStalls()) {
                    QJsonArray parts;
                    for (const testenv::GuiStall::Part& part : stall.parts) {
                        parts.append(QJsonObject{
                            {QStringLiteral("ms"), qint64(part.ms)},
                            {QStringLiteral("what"), part.what},
                            {QStringLiteral("names"), QJsonArray::fromStringList(part.names)}});
                    }
                    m_seen.append(QJsonObject{{QStringLiteral("ms"), qint64(stall.ms)},
                                              {QStringLiteral("wallMs"), qint64(stall.wallMs)},
                                              {QStringLiteral("waitMs"), qint64(stall.waitMs)},
                                              {QStringLiteral("what"), stall.what},
                                              {QStringLiteral("parts"), parts}});
                }
                reply.setArray(m_seen);
            } else {
                reply.setObject({{QStringLiteral("error"), QStringLiteral("unknown request")}});
            }
            socket->write(reply.toJson(QJsonDocument::Compact) + '\n');
            socket->flush();
        }
    }

    std::unique_ptr<testenv::GuiStallDetector> m_stalls;
    // Every stall so far: each answer lists them all.
    QJsonArray m_seen;
    // The text of every toast shown so far.
    QJsonArray m_toasts;
    // No toast shows since the last one was recorded.
    bool m_toastHidden = true;
    QLocalServer m_server;
};

class ClientProbePlugin : public QGenericPlugin {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QGenericPluginFactoryInterface_iid FILE "clientprobe.json")

public:
    QObject* create(const QString& key, const QString& /*parameters*/) override {
        return key.compare(QLatin1String("zorvaprobe"), Qt::CaseInsensitive) == 0 ? new ClientProbe
                                                                                  : nullptr;
    }
};

#include "clientprobeplugin.moc"
