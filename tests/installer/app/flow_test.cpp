// The installer as a whole program: started as "nobody" (user scope) or as root (system scope)
// on the test's X server, driven by xdotool at the centred pages' coordinates, with a screen grab
// of each page reached (build/<config>/test-shots/installer_flow/). Every check runs again in
// PID and mount namespaces of its own, so that no other test's client is seen or ended.
#include <fcntl.h>
#include <grp.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <QRect>
#include <QTest>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../isolation.h"
#include "installer/app/precheck.h"
#include "platform/keystore.h"
#include "support/peer_process.h"
#include "ui/xdotool_drive.h"
#include "xwindows.h"

namespace fs = std::filesystem;

namespace {

// The user and group that own the sandbox by default and that setpriv switches the programs to;
// its arguments repeat 65534 as text, so both places have to change together.
constexpr uid_t kNobody = 65534;
constexpr gid_t kNogroup = 65534;
// The C++ escapes leave single backslashes in the key. SQL gives a backslash no special meaning,
// so storeValue can put the key into its query as it is.
constexpr const char* kUninstallKey =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Quendra Zorva Utility";
// Windows are told apart by these sizes alone: waitWindow looks for one of exactly 480 x 334 (a
// page) or 480 x 188 (a message box). A changed layout has to be followed here, or the waits run
// into their time limit.
const QSize kPageSize(480, 334);
const QSize kBoxSize(480, 188);
// The screen is 1024 x 768 without a window manager: windows are centred on all of it.
const QPoint kPageAt((1024 - 480) / 2, (768 - 334) / 2);
// Integer arithmetic gives (272, 290) for a box and (272, 217) for a page; the tests compare these
// with the window's real origin.
const QPoint kBoxAt((1024 - 480) / 2, (768 - 188) / 2);
// Buttons, from the window's origin.
const QPoint kPageButton(406, 294);  // "安 装", "立即打开", "关 闭"
// In a centred box this is the screen point 272 + 406 = 678, 290 + 148 = 438.
const QPoint kBoxOk(406, 148);
const QPoint kBoxCancel(298, 148);
// The area is 24 x 24 = 576 pixels. waitEndState wants more than 5 % of them dark, that is at
// least 29, before it takes the page for a success.
const QRect kSuccessTick(191, 216, 24, 24);
const QPoint kPageButtonEdge(362, 282);  // the button's own colour, away from its text

std::string flowProgram(const char* name) {
    return std::string(ZORVA_FLOW_BIN) + "/" + name;
}

// A file that cannot be opened reads as empty text, without an error of its own.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void writeFile(const std::string& path, const std::string& text, mode_t mode = 0644) {
    // The stream is a temporary that ends with this statement, so the text is flushed and the file
    // closed before the mode is set. The explicit chmod makes the mode independent of the umask.
    std::ofstream(path, std::ios::binary) << text;
    chmod(path.c_str(), mode);
}

// Symbolic links are changed themselves and not followed: lchown acts on the link, symlink_status
// keeps a link to a folder from being walked as a folder, and the recursive iterator does not
// enter linked folders by default. A path that is a plain file gets just the first lchown.
void chownTree(const std::string& path, uid_t uid, gid_t gid) {
    lchown(path.c_str(), uid, gid);
    if (fs::is_directory(fs::symlink_status(path))) {
        for (const auto& entry : fs::recursive_directory_iterator(path)) {
            lchown(entry.path().c_str(), uid, gid);
        }
    }
}

// ---- the X server ----

struct Win {
    // No X window has the id 0, so this default, like the default of waitWindow's `other`,
    // excludes no window.
    unsigned long id = 0;
    QRect rect;
};

std::vector<Win> viewableWindows() {
    std::vector<Win> out;
    for (const xwindows::Window& w : xwindows::viewable()) {
        out.push_back({w.id, QRect(w.x, w.y, w.width, w.height)});
    }
    return out;
}

// The viewable window of that size (the newest when several), waited for.
bool waitWindow(QSize size, Win* out, int ms = 30000, unsigned long other = 0) {
    // `out` is written just on a match and stays as it was when the time runs out. `other` is
    // needed when one page follows another: path page and progress page have the same size, so
    // without the first one's id the wait could return the page that is about to go.
    return uidrive::waitUntil(
        [&]() {
            // The windows are listed inside the condition, so that each evaluation sees the screen
            // as it is then and not as it was when the wait began.
            for (const Win& w : viewableWindows()) {
                if (w.rect.size() == size && w.id != other) {
                    *out = w;
                    return true;
                }
            }
            return false;
        },
        ms);
}

bool anyWindow() {
    return !viewableWindows().empty();
}

// Takes screen coordinates, so callers add the window's origin first. What lies on the screen
// there is grabbed, including a window that covers the one meant.
QImage grabRect(const QRect& rect) {
    const std::vector<uint32_t> pixels =
        xwindows::grab(rect.x(), rect.y(), rect.width(), rect.height());
    // An incomplete grab becomes a null image, which nonWhiteShare turns into 0 and isBlueAt into
    // false. A wait that polls the colour therefore takes it for "not yet" and tries again.
    if (pixels.size() != static_cast<size_t>(rect.width() * rect.height())) {
        return QImage();
    }
    QImage image(rect.size(), QImage::Format_RGB32);
    for (int y = 0; y < rect.height(); ++y) {
        for (int x = 0; x < rect.width(); ++x) {
            // The pixels come row by row: in a grab 24 wide, x = 2, y = 1 is element 26. The top
            // byte is set to full opacity, so 0x1785e6 is stored as 0xff1785e6.
            image.setPixel(x, y, pixels[static_cast<size_t>(y * rect.width() + x)] | 0xff000000u);
        }
    }
    return image;
}

double nonWhiteShare(const QRect& rect) {
    const QImage image = grabRect(rect);
    if (image.isNull()) {
        return 0;
    }
    int ink = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // One channel below 215 is enough to count: (255, 255, 214) is ink, (215, 215, 215)
            // still passes as white. The || terms bind tighter than ?:, so the whole condition
            // decides between 1 and 0.
            ink += c.red() < 215 || c.green() < 215 || c.blue() < 215 ? 1 : 0;
        }
    }
    return static_cast<double>(ink) / (image.width() * image.height());
}

bool isBlueAt(QPoint at) {
    const QImage image = grabRect(QRect(at, QSize(1, 1)));
    if (image.isNull()) {
        return false;
    }
    const QColor c = image.pixelColor(0, 0);
    // The differences must stay below 24, which admits red 0 to 46, green 110 to 156 and blue 207
    // to 253. White fails on red and green, and a grey fails because its three channels would have
    // to be equal.
    return std::abs(c.red() - 23) < 24 && std::abs(c.green() - 133) < 24 &&
           std::abs(c.blue() - 230) < 24;
}

// `at` counts from the window's origin: kPageButton in a page at (272, 217) becomes the screen
// point (678, 511). The pause between move and press gives the installer time to handle the
// pointer's arrival before the button goes down.
void click(const Win& w, QPoint at) {
    const QPoint p = w.rect.topLeft() + at;
    uidrive::xdotool({"mousemove", QString::number(p.x()), QString::number(p.y())});
    QTest::qWait(150);
    uidrive::xdotool({"click", "1"});
    QTest::qWait(150);
}

// The window manager's close request, as the system close command sends it.
void sendClose(const Win& w) {
    EXPECT_TRUE(xwindows::requestClose(w.id));
}

// Must be called while a test runs, since the file is named after the current one. A failed grab
// is recorded as a test failure, but the test goes on.
void shot(const std::string& tag) {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string folder = std::string(ZORVA_FLOW_SHOTS);
    fs::create_directories(folder);
    std::string name = std::string(info->test_suite_name()) + "_" + info->name() + "_" + tag;
    // Names of parameterised tests contain slashes, which would otherwise be read as folders:
    // "InstallFlow/FailedInstall" with "EndsInCloseAndLeavesTheSandbox/CorruptPayload" and the tag
    // "error" gives
    // InstallFlow_FailedInstall_EndsInCloseAndLeavesTheSandbox_CorruptPayload_error.png.
    std::replace(name.begin(), name.end(), '/', '_');
    const std::string file = folder + "/" + name + ".png";
    const testenv::ProcessResult grab = testenv::runProcess({"import", "-window", "root", file});
    EXPECT_EQ(grab.exitCode, 0) << grab.err;
}

// ---- the sandbox ----

// A HOME with its key store, desktop and applications folders and a mimeapps.list holding
// another default, the installer's temporary base and runtime folder, all owned by `owner`.
struct Sandbox {
    std::string root;
    std::string home;
    std::string tmp;
    std::string run;
    std::string record;  // where the fixture client writes
    std::string store;   // the user's key store
    std::string apps;
    std::string desktop;
    std::string opt;  // the base of the proposed target folder
    std::string target;

    explicit Sandbox(uid_t owner = kNobody, gid_t group = kNogroup) {
        // An array and not a pointer to a literal, because mkdtemp writes the chosen name over the
        // six X characters.
        char pattern[] = "/tmp/zorvaflowXXXXXX";
        root = mkdtemp(pattern);
        // mkdtemp creates the folder with mode 0700; with 0755 users other than its owner can pass
        // through to the folders below.
        chmod(root.c_str(), 0755);
        home = root + "/home";
        tmp = root + "/tmp";
        run = root + "/run";
        apps = home + "/.local/share/applications";
        desktop = home + "/Desktop";
        opt = home + "/.local/opt";
        target = opt + "/Quendra/ZorvaUtility";
        store = home + "/.config/Quendra/keystore.db";
        // `target` is not made here, just its base `opt`: the installer has to create the rest,
        // and several tests take the absence of `target` as proof that nothing was installed.
        for (const std::string& d : {home + "/.config/Quendra", apps, desktop, opt, tmp, run,
                                     root + "/cache", root + "/record"}) {
            fs::create_directories(d);
        }
        // The other default is there to be kept: the file's size is part of treeListing, so an
        // uninstall that drops or alters the line in a way that changes its length shows up in the
        // comparison.
        writeFile(home + "/.config/mimeapps.list",
                  "[Default Applications]\ntext/html=other-browser.desktop\n");
        {
            // The inner block ends the KeyStore object before the file is handed to its new owner
            // below.
            platform::KeyStore keys;
            EXPECT_EQ(keys.open(store, 0600), platform::kKeyStoreOk);
        }
        // Has to follow the creation of the folders and files above: they are made by the test's
        // own user, and an installer running as nobody could not write to them otherwise. The
        // modes come last, 0700 being what the XDG specification demands of a runtime folder.
        chownTree(root, owner, group);
        chmod(run.c_str(), 0700);
        // Open to all users, since the record is written by the client under whichever user the
        // installer starts it as. It lies outside `home`, so that it never appears in a listing of
        // the home folder.
        chmod((root + "/record").c_str(), 0777);
        record = root + "/record/client";
    }
    // Anything mounted below `root` must be unmounted before this runs, because a mount point
    // cannot be removed.
    ~Sandbox() { fs::remove_all(root); }

    QProcessEnvironment environment() const {
        // Starts from the test's own environment, so that the display and the search path carry
        // over. The XDG_ variables and the two that name an invoking user are taken out, as they
        // would lead the installer to the real user's folders or identity; a test that wants an
        // invoking user inserts SUDO_UID afterwards.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const QString& key : env.keys()) {
            if (key.startsWith(QStringLiteral("XDG_")) || key == QStringLiteral("SUDO_UID") ||
                key == QStringLiteral("PKEXEC_UID")) {
                env.remove(key);
            }
        }
        env.insert("HOME", QString::fromStdString(home));
        env.insert("XDG_CONFIG_HOME", QString::fromStdString(home + "/.config"));
        env.insert("XDG_DATA_HOME", QString::fromStdString(home + "/.local/share"));
        env.insert("XDG_CACHE_HOME", QString::fromStdString(root + "/cache"));
        env.insert("XDG_RUNTIME_DIR", QString::fromStdString(run));
        env.insert("TMPDIR", QString::fromStdString(tmp));
        env.insert("QT_QPA_PLATFORM", "xcb");
        env.insert("ZORVA_FIXTURE_RECORD", QString::fromStdString(record));
        env.insert("LSAN_OPTIONS", "suppressions=" ZORVA_FLOW_LSAN_SUPP);
        // Appended to the options already set, which stay in force, while LSAN_OPTIONS above is
        // replaced as a whole.
        env.insert("ASAN_OPTIONS",
                   env.value("ASAN_OPTIONS") + ":suppressions=" ZORVA_FLOW_ASAN_SUPP);
        return env;
    }

    // Lists the top level only, in the order the file system gives. Comparisons are made with
    // lists of at most one name, so the order does not matter to them.
    std::vector<std::string> tmpEntries() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(tmp)) {
            names.push_back(entry.path().filename().string());
        }
        return names;
    }
};

// Every entry below `folder`: path, kind, mode, owner and size (folders without size), sorted.
// Entries named in `leaveOut` and everything below the relative paths in `skip` are left out;
// the key store is listed without its size (the store's file keeps pages it has freed).
std::string treeListing(const std::string& folder, const std::vector<std::string>& leaveOut = {},
                        const std::vector<std::string>& skip = {}) {
    std::vector<std::string> lines;
    for (auto it = fs::recursive_directory_iterator(folder); it != fs::end(it); ++it) {
        const std::string rel = fs::relative(it->path(), folder).string();
        const std::string name = it->path().filename().string();
        bool skipped = std::find(leaveOut.begin(), leaveOut.end(), name) != leaveOut.end();
        for (const std::string& s : skip) {
            // The added slash limits the match to whole path parts: with the skip entry
            // ".local/opt/Quendra", ".local/opt/Quendra/x" is left out but ".local/opt/Quendra2"
            // would stay. `leaveOut` works differently: it compares the last name alone, at any
            // depth, and does not cover what lies below a folder of that name.
            skipped = skipped || rel == s || rel.rfind(s + "/", 0) == 0;
        }
        if (skipped) {
            continue;
        }
        struct stat st {};
        // lstat describes a symbolic link itself, so a link that replaces a file shows as a
        // change.
        lstat(it->path().c_str(), &st);
        std::ostringstream line;
        // The mask keeps the file type and the nine permission bits and drops setuid, setgid and
        // sticky. A folder "Desktop" of mode 0755 owned by nobody gives "Desktop 40755 65534 0", a
        // file of mode 0644 starts its mode with 100.
        line << rel << " " << std::oct << (st.st_mode & 0170777) << std::dec << " " << st.st_uid
             << " " << (S_ISDIR(st.st_mode) || name == "keystore.db" ? 0 : st.st_size);
        lines.push_back(line.str());
    }
    // The iterator's order is unspecified; sorting makes two listings of the same tree equal as
    // text.
    std::sort(lines.begin(), lines.end());
    std::string out;
    for (const std::string& l : lines) {
        out += l + "\n";
    }
    return out;
}

// The key store's content; `leaveOut` drops the lines holding that text.
std::string storeDump(const std::string& store, const std::string& leaveOut = {}) {
    // The dump is the store's content as SQL text, so two stores compare equal when their content
    // does, whatever the layout of the database file.
    const testenv::ProcessResult dump = testenv::runProcess({"sqlite3", store, ".dump"});
    EXPECT_EQ(dump.exitCode, 0) << dump.err;
    if (leaveOut.empty()) {
        return dump.out;
    }
    std::istringstream in(dump.out);
    std::string out;
    for (std::string line; std::getline(in, line);) {
        if (line.find(leaveOut) == std::string::npos) {
            out += line + "\n";
        }
    }
    return out;
}

std::string storeValue(const std::string& store, const std::string& key, const std::string& name) {
    // The key and name go into the SQL text unescaped and must not contain a single quote. A
    // missing entry yields no row and thus an empty string, which is how the tests recognise that
    // an entry is gone; a value that is present but empty looks the same.
    const testenv::ProcessResult q =
        testenv::runProcess({"sqlite3", store,
                             "SELECT str FROM vals WHERE path = '" + key +
                                 "' COLLATE NOCASE AND name = '" + name + "' COLLATE NOCASE;"});
    EXPECT_EQ(q.exitCode, 0) << q.err;
    std::string out = q.out;
    // sqlite3 ends its output row with a line break, which is not part of the value.
    while (!out.empty() && out.back() == '\n') {
        out.pop_back();
    }
    return out;
}

void setUninstallEntry(const Sandbox& box, const std::string& version,
                       const std::string& location) {
    platform::KeyStore keys;
    ASSERT_EQ(keys.open(box.store, 0600), platform::kKeyStoreOk);
    ASSERT_EQ(keys.createKey(kUninstallKey), platform::kKeyStoreOk);
    ASSERT_EQ(keys.setString(kUninstallKey, "DisplayVersion", version), platform::kKeyStoreOk);
    // With an empty location the value is not written at all, which gives the state of an entry
    // that has a version but no InstallLocation.
    if (!location.empty()) {
        ASSERT_EQ(keys.setString(kUninstallKey, "InstallLocation", location),
                  platform::kKeyStoreOk);
    }
    keys.close();
    // The store has mode 0600 and was just written by the test's own user; the installer runs as
    // nobody and must be its owner to open it.
    chown(box.store.c_str(), kNobody, kNogroup);
}

// ---- the installer ----

class InstallerRun {
public:
    // Starts `program` as nobody (through setpriv) or as this user.
    InstallerRun(const std::string& program, const QProcessEnvironment& env, bool asNobody = true) {
        process_.setProcessEnvironment(env);
        // What the installer prints appears in the test's own output, next to the failure it may
        // explain.
        process_.setProcessChannelMode(QProcess::ForwardedChannels);
        if (asNobody) {
            // setpriv replaces itself with the program, so the process id, the exit code and a
            // kill all concern the installer itself. Clearing the groups matters because the
            // supplementary groups of root would otherwise stay with the process.
            process_.start("setpriv", {"--reuid=65534", "--regid=65534", "--clear-groups", "--",
                                       QString::fromStdString(program)});
        } else {
            process_.start(QString::fromStdString(program), {});
        }
        started_ = process_.waitForStarted(10000);
        EXPECT_TRUE(started_);
    }
    // Ends an installer that a failed assertion left behind. The tests declare the run after the
    // Sandbox, so it is destroyed first and the installer is gone before its folders are removed.
    ~InstallerRun() {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished(5000);
        }
    }
    bool running() const { return process_.state() != QProcess::NotRunning; }
    // The exit code once it has ended, -1 when it has not ended in time or crashed.
    int waitExit(int ms = 30000) {
        uidrive::waitUntil([this]() { return !running(); }, ms);
        // An end by a signal counts as a crash in QProcess and has no usable exit code; -1 makes
        // it differ from the 0 that the tests expect.
        if (running() || process_.exitStatus() != QProcess::NormalExit) {
            return -1;
        }
        return process_.exitCode();
    }
    qint64 pid() const { return process_.processId(); }

private:
    QProcess process_;
    bool started_ = false;
};

// Waits for the progress page's end state; true when it shows success.
bool waitEndState(const Win& page) {
    // The blue button marks the end of the work in success and failure alike; the tick, looked at
    // afterwards, tells the two apart. A caller expecting a failure thus still has the check that
    // the page became usable again.
    EXPECT_TRUE(uidrive::waitUntil(
        [&]() { return isBlueAt(page.rect.topLeft() + kPageButtonEdge); }, 60000));
    // Lets the rest of the page be painted, since the button may turn blue before the tick is on
    // the screen.
    QTest::qWait(300);
    return nonWhiteShare(kSuccessTick.translated(page.rect.topLeft())) > 0.05;
}

// Path page → "安 装" → progress page → success; returns the progress page.
Win installThroughPathPage() {
    // The returned page is still open. The caller decides how it ends: a click on its button
    // starts the client, a close request ends the installer without that.
    Win path;
    Win progress;
    EXPECT_TRUE(waitWindow(kPageSize, &path));
    EXPECT_EQ(path.rect.topLeft(), kPageAt);
    QTest::qWait(500);
    shot("path");
    click(path, kPageButton);
    EXPECT_TRUE(waitWindow(kPageSize, &progress, 30000, path.id));
    EXPECT_TRUE(waitEndState(progress));
    shot("done");
    return progress;
}

std::map<std::string, std::string> readRecord(const std::string& path) {
    std::map<std::string, std::string> out;
    std::istringstream in(readFile(path));
    for (std::string line; std::getline(in, line);) {
        // Splits at the first equals sign, so a value may contain more of them: "cwd=/a=b" gives
        // "/a=b" for cwd. Lines without one are ignored.
        const size_t eq = line.find('=');
        if (eq != std::string::npos) {
            out[line.substr(0, eq)] = line.substr(eq + 1);
        }
    }
    return out;
}

// A macro and not a function, because its return has to leave the test body. It must be the first
// statement of a test: the outer run just starts the inner one, and whatever stood before it would
// run twice, once outside the namespaces.
#define ISOLATED()                      \
    if (!isolation::inside()) {         \
        isolation::rerunInside(240000); \
        return;                         \
    }

// ---- the checks ----

TEST(InstallFlow, UserScopeInstallStartsClientAndUninstallRestores) {
    ISOLATED();
    Sandbox box;
    // mimeinfo.cache is left out because it is generated from the desktop entries and may stay
    // behind after they are gone. The two snapshots are what the uninstaller has to restore at the
    // end.
    const std::string before = treeListing(box.home, {"mimeinfo.cache"});
    const std::string storeBefore = storeDump(box.store);
    {
        InstallerRun installer(flowProgram("installer_fixture_install"), box.environment());
        Win progress = installThroughPathPage();
        click(progress, kPageButton);
        EXPECT_EQ(installer.waitExit(), 0);
    }
    // The files, the entries and their readers.
    EXPECT_TRUE(fs::is_regular_file(box.target + "/ZorvaUtility"));
    EXPECT_TRUE(fs::is_regular_file(box.target + "/Uninst"));
    const std::string desktopEntry = box.desktop + "/Quendradorarura.desktop";
    const std::string menuEntry = box.apps + "/Quendradorarura/Quendradorarura.desktop";
    for (const std::string& entry :
         {desktopEntry, menuEntry, box.apps + "/Quendradorarura/卸载Quendradorarura.desktop",
          box.apps + "/QuendraZorvaUtility.desktop"}) {
        const testenv::ProcessResult valid = testenv::runProcess({"desktop-file-validate", entry});
        EXPECT_EQ(valid.exitCode, 0) << entry << valid.out << valid.err;
    }
    EXPECT_EQ(storeValue(box.store, kUninstallKey, "InstallLocation"), box.target);
    EXPECT_EQ(storeValue(box.store, kUninstallKey, "UninstallString"), box.target + "/Uninst");
    EXPECT_EQ(storeValue(box.store, kUninstallKey, "DisplayVersion"), ZORVA_FILE_VERSION_TEXT);
    EXPECT_EQ(storeValue(box.store, "QuendraZorvaUtility\\shell\\open\\command", ""),
              "\"" + box.target + "/ZorvaUtility\" \"%1\"");
    // XDG_DATA_DIRS is narrowed to /usr/share, so that the answer comes from the sandbox's own
    // registration and not from further folders of the machine.
    const testenv::ProcessResult mime = testenv::runProcess(
        {"env", "HOME=" + box.home, "XDG_CONFIG_HOME=" + box.home + "/.config",
         "XDG_DATA_HOME=" + box.home + "/.local/share", "XDG_DATA_DIRS=/usr/share", "xdg-mime",
         "query", "default", "x-scheme-handler/quendrazorvautility"});
    EXPECT_EQ(mime.out, "QuendraZorvaUtility.desktop\n") << mime.err;
    // The client, started as nobody in the install folder without arguments.
    ASSERT_TRUE(uidrive::waitUntil([&]() { return fs::exists(box.record); }, 10000));
    auto record = readRecord(box.record);
    EXPECT_EQ(record["uid"], "65534");
    EXPECT_EQ(record["argc"], "1");
    EXPECT_EQ(record["cwd"], box.target);
    EXPECT_TRUE(box.tmpEntries().empty());
    fs::remove(box.record);

    // The uninstaller that the entry names takes it all away again.
    const testenv::ProcessResult uninst = testenv::runProcess(
        {"env", "HOME=" + box.home, "XDG_CONFIG_HOME=" + box.home + "/.config",
         "XDG_DATA_HOME=" + box.home + "/.local/share", "XDG_RUNTIME_DIR=" + box.run,
         "LSAN_OPTIONS=suppressions=" ZORVA_FLOW_LSAN_SUPP, "setpriv", "--reuid=65534",
         "--regid=65534", "--clear-groups", "--", box.target + "/Uninst"});
    EXPECT_EQ(uninst.exitCode, 0) << uninst.out << uninst.err;
    // Equal listings mean that the uninstaller removed each added file and folder and also left
    // the modes, owners and file sizes of what was there before.
    EXPECT_EQ(treeListing(box.home, {"mimeinfo.cache"}), before);
    EXPECT_EQ(storeDump(box.store), storeBefore);
}

TEST(InstallFlow, SystemScopeInstallsMachineWideAndStartsClientAsInvokingUser) {
    ISOLATED();
    for (const char* folder : {"/opt", "/usr/local/share", "/var/lib", "/run"}) {
        // Empty file systems cover the real folders, so the machine-wide install starts from
        // nothing and never reaches the host. They exist in this test's mount namespace alone and
        // go with it.
        ASSERT_EQ(mount("tmpfs", folder, "tmpfs", 0, "mode=0755"), 0) << folder;
    }
    Sandbox box;
    // Debian's nobody has no home: this one has the sandbox's.
    const std::string passwd = box.root + "/passwd";
    std::string text = readFile("/etc/passwd");
    std::string edited;
    std::istringstream in(text);
    // Copies the user list line by line and replaces just the line of nobody, so that root and the
    // other users still resolve.
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("nobody:", 0) == 0) {
            line = "nobody:x:65534:65534:nobody:" + box.home + ":/usr/sbin/nologin";
        }
        edited += line + "\n";
    }
    writeFile(passwd, edited);
    // A bind mount puts the edited file in place of /etc/passwd for the processes of this
    // namespace; the real file is not written.
    ASSERT_EQ(mount(passwd.c_str(), "/etc/passwd", nullptr, MS_BIND, nullptr), 0);
    const std::string rootHome = box.root + "/roothome";
    const std::string rootTmp = box.root + "/roottmp";
    fs::create_directories(rootHome);
    fs::create_directories(rootTmp);
    // Root gets a home and a temporary folder apart from the sandbox user's, so that a file
    // written to the wrong one of the two can be noticed. SUDO_UID is the sole hint at the
    // invoking user, and the runtime folder is taken out because it belongs to nobody and not to
    // root.
    QProcessEnvironment env = box.environment();
    env.insert("HOME", QString::fromStdString(rootHome));
    env.insert("XDG_CONFIG_HOME", QString::fromStdString(rootHome + "/.config"));
    env.insert("XDG_DATA_HOME", QString::fromStdString(rootHome + "/.local/share"));
    env.remove("XDG_RUNTIME_DIR");
    env.insert("TMPDIR", QString::fromStdString(rootTmp));
    env.insert("SUDO_UID", "65534");
    const std::string target = "/opt/Quendra/ZorvaUtility";
    {
        InstallerRun installer(flowProgram("installer_fixture_install"), env, false);
        Win progress = installThroughPathPage();
        click(progress, kPageButton);
        EXPECT_EQ(installer.waitExit(), 0);
    }
    EXPECT_TRUE(fs::is_regular_file(target + "/ZorvaUtility"));
    const std::string machine = "/var/lib/Quendra/keystore.db";
    EXPECT_EQ(storeValue(machine, kUninstallKey, "InstallLocation"), target);
    EXPECT_EQ(storeValue(machine, "QuendraZorvaUtility", ""), "QuendraZorvaUtility Protocol");
    EXPECT_TRUE(
        fs::exists("/usr/local/share/applications/Quendradorarura/Quendradorarura.desktop"));
    struct stat st {};
    ASSERT_EQ(stat((box.desktop + "/Quendradorarura.desktop").c_str(), &st), 0);
    // The installer runs as root here, so the file belongs to nobody just because the installer
    // hands it over.
    EXPECT_EQ(st.st_uid, kNobody);
    // Nothing machine-wide went into the user's store.
    EXPECT_EQ(storeValue(box.store, kUninstallKey, "InstallLocation"), "");
    ASSERT_TRUE(uidrive::waitUntil([&]() { return fs::exists(box.record); }, 10000));
    auto record = readRecord(box.record);
    EXPECT_EQ(record["uid"], "65534");
    EXPECT_EQ(record["gid"], "65534");
    // Exactly one group: had the client kept a supplementary group of root, the record would read
    // for example "0,65534".
    EXPECT_EQ(record["groups"], "65534");
    EXPECT_EQ(record["argc"], "1");
    EXPECT_EQ(record["cwd"], target);
    // The installer itself was started with root's HOME, so this value shows that the client got
    // the home from the invoking user's entry in the edited /etc/passwd.
    EXPECT_EQ(record["home"], box.home);
    // The uninstaller, as root for that user, takes the machine's and the user's parts away.
    const testenv::ProcessResult uninst = testenv::runProcess(
        {"env", "SUDO_UID=65534", "HOME=" + rootHome, "XDG_CONFIG_HOME=" + rootHome + "/.config",
         "XDG_DATA_HOME=" + rootHome + "/.local/share",
         "LSAN_OPTIONS=suppressions=" ZORVA_FLOW_LSAN_SUPP, target + "/Uninst"});
    EXPECT_EQ(uninst.exitCode, 0) << uninst.err;
    EXPECT_FALSE(fs::exists("/opt/Quendra"));
    EXPECT_EQ(storeValue(machine, kUninstallKey, "InstallLocation"), "");
    EXPECT_EQ(storeValue(machine, "QuendraZorvaUtility", ""), "");
    EXPECT_FALSE(fs::exists(box.desktop + "/Quendradorarura.desktop"));
    EXPECT_FALSE(fs::exists("/usr/local/share/applications/Quendradorarura"));
    EXPECT_FALSE(fs::exists("/usr/local/share/applications/QuendraZorvaUtility.desktop"));
    // Qt keeps its runtime folder there for root without XDG_RUNTIME_DIR; the installer's own
    // temporary folder is gone.
    for (const auto& entry : fs::directory_iterator(rootTmp)) {
        // rfind with start position 0 returns 0 just when the name begins with the prefix, so a
        // different result means that the entry is not the installer's folder.
        EXPECT_NE(entry.path().filename().string().rfind("Quendra_Zorva_TEMP", 0), 0u)
            << entry.path();
    }
}

TEST(InstallFlow, SecondStartEndsAtOnceAndLeavesTheFirstsTemporaryFolder) {
    ISOLATED();
    Sandbox box;
    InstallerRun first(flowProgram("installer_fixture_install"), box.environment());
    Win path;
    ASSERT_TRUE(waitWindow(kPageSize, &path));
    shot("first");
    // Taken while the first installer waits on its path page; the one entry is its temporary
    // folder, whose name is needed for the comparison after the second start.
    const std::vector<std::string> temp = box.tmpEntries();
    ASSERT_EQ(temp.size(), 1u);
    {
        InstallerRun second(flowProgram("installer_fixture_install"), box.environment());
        EXPECT_EQ(second.waitExit(15000), 0);
    }
    // One window means that the second start showed neither a page nor a message, and that the
    // first one's page is still up.
    EXPECT_EQ(viewableWindows().size(), 1u);
    EXPECT_EQ(box.tmpEntries(), temp);
    // The folder's name alone would not show a partial clean-up; the archive inside is what the
    // first installer still needs.
    EXPECT_TRUE(fs::exists(box.tmp + "/" + temp[0] + "/SetupFiles.7z"));
    sendClose(path);
    EXPECT_EQ(first.waitExit(), 0);
    EXPECT_TRUE(box.tmpEntries().empty());
}

TEST(InstallFlow, NewerInstalledVersionEndsWithoutTemporaryFolder) {
    ISOLATED();
    Sandbox box;
    setUninstallEntry(box, "3.0.0.0", box.target);
    InstallerRun installer(flowProgram("installer_fixture_install"), box.environment());
    Win message;
    ASSERT_TRUE(waitWindow(kBoxSize, &message));
    EXPECT_EQ(message.rect.topLeft(), kBoxAt);
    // Checked while the message is still open, so a temporary folder that was made early and
    // removed at the end would be noticed too.
    EXPECT_TRUE(box.tmpEntries().empty());
    shot("141");
    click(message, kBoxOk);
    EXPECT_EQ(installer.waitExit(), 0);
    EXPECT_TRUE(box.tmpEntries().empty());
    EXPECT_FALSE(fs::exists(box.target));
}

TEST(InstallFlow, EqualVersionReinstallsIntoInstallLocationWithoutPathPage) {
    ISOLATED();
    Sandbox box;
    // Differs from the folder the installer proposes, so the files show which of the two it used:
    // they must appear here, and box.target must not exist.
    const std::string location = box.home + "/elsewhere";
    fs::create_directories(location);
    writeFile(location + "/ZorvaUtility", "old client");
    chownTree(location, kNobody, kNogroup);
    setUninstallEntry(box, ZORVA_FILE_VERSION_TEXT, location);
    InstallerRun installer(flowProgram("installer_fixture_install"), box.environment());
    Win message;
    ASSERT_TRUE(waitWindow(kBoxSize, &message));
    shot("142");
    click(message, kBoxOk);
    // No further click: only a progress page installs on its own.
    Win progress;
    ASSERT_TRUE(waitWindow(kPageSize, &progress));
    EXPECT_TRUE(waitEndState(progress));
    shot("done");
    EXPECT_NE(readFile(location + "/ZorvaUtility"), "old client");
    EXPECT_TRUE(fs::is_regular_file(location + "/Uninst"));
    EXPECT_FALSE(fs::exists(box.target));
    sendClose(progress);
    EXPECT_EQ(installer.waitExit(), 0);
    // The page was closed and its button not pressed, so no client may have been started.
    EXPECT_FALSE(fs::exists(box.record));
}

TEST(InstallFlow, UpgradeWithoutInstallLocationEndsWithoutAWord) {
    ISOLATED();
    Sandbox box;
    setUninstallEntry(box, ZORVA_FILE_VERSION_TEXT, "");
    InstallerRun installer(flowProgram("installer_fixture_install"), box.environment());
    Win message;
    ASSERT_TRUE(waitWindow(kBoxSize, &message));
    click(message, kBoxOk);
    EXPECT_EQ(installer.waitExit(), 0);
    // Here the wait is meant to fail: false says that no window came up within 300 ms.
    EXPECT_FALSE(uidrive::waitUntil(anyWindow, 300));
    EXPECT_TRUE(box.tmpEntries().empty());
}

// A fixture "ZorvaUtility" process, as nobody.
class RunningClient {
public:
    explicit RunningClient(const Sandbox& box) {
        // The copy gives the process the file name ZorvaUtility, and it lies outside home, so it
        // does not count as an installed client.
        path_ = box.root + "/running/ZorvaUtility";
        fs::create_directories(box.root + "/running");
        fs::copy_file(ZORVA_FLOW_CLIENT, path_);
        process_.start("setpriv", {"--reuid=65534", "--regid=65534", "--clear-groups", "--",
                                   QString::fromStdString(path_), "--wait"});
        EXPECT_TRUE(process_.waitForStarted(5000));
    }
    ~RunningClient() {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished(5000);
        }
    }
    bool running() {
        // The short wait lets QProcess take notice of an end; without it or an event loop, state()
        // would keep the old value. With a client still running the call takes up to 200 ms.
        process_.waitForFinished(200);
        return process_.state() != QProcess::NotRunning;
    }

private:
    std::string path_;
    QProcess process_;
};

TEST(InstallFlow, RunningClientOkEndsItAndGoesOn) {
    ISOLATED();
    Sandbox box;
    RunningClient client(box);
    InstallerRun installer(flowProgram("installer_fixture_install"), box.environment());
    Win message;
    ASSERT_TRUE(waitWindow(kBoxSize, &message));
    shot("140");
    click(message, kBoxOk);
    // The client is the test's own child and waits for ever by itself, so its end here can be put
    // down to the installer.
    EXPECT_TRUE(uidrive::waitUntil([&]() { return !client.running(); }, 15000));
    Win path;
    ASSERT_TRUE(waitWindow(kPageSize, &path));
    shot("path");
    sendClose(path);
    EXPECT_EQ(installer.waitExit(), 0);
}

TEST(InstallFlow, RunningClientCancelEndsTheInstaller) {
    ISOLATED();
    Sandbox box;
    RunningClient client(box);
    InstallerRun installer(flowProgram("installer_fixture_install"), box.environment());
    Win message;
    ASSERT_TRUE(waitWindow(kBoxSize, &message));
    click(message, kBoxCancel);
    EXPECT_EQ(installer.waitExit(), 0);
    // Cancel has to leave the client alone; the check comes after the installer's exit, when it
    // can no longer act.
    EXPECT_TRUE(client.running());
    EXPECT_TRUE(box.tmpEntries().empty());
}

// The temporary base on a 100 MiB volume: empty it has exactly 104,857,600 bytes free.
TEST(InstallFlow, FreeSpaceOnTheTemporaryBase) {
    ISOLATED();
    // The two rounds sit on both sides of the limit: exactly 104,857,600 free bytes are enough,
    // and one page less brings the message.
    for (const bool full : {false, true}) {
        SCOPED_TRACE(full ? "4096 bytes less" : "exactly 100 MiB");
        Sandbox box;
        // Mounted after the Sandbox is built, as the new file system hides the folder prepared
        // there. Its root belongs to root, hence the mode 0777 for an installer that runs as
        // nobody.
        ASSERT_EQ(mount("tmpfs", box.tmp.c_str(), "tmpfs", 0, "size=104857600,mode=0777"), 0);
        if (full) {
            // One byte takes a whole page of 4096 bytes on a tmpfs, which leaves 104,857,600 -
            // 4,096 = 104,853,504 bytes free.
            writeFile(box.tmp + "/byte", "x");
        }
        InstallerRun installer(flowProgram("installer_fixture_install"), box.environment());
        if (full) {
            Win message;
            ASSERT_TRUE(waitWindow(kBoxSize, &message));
            shot("151");
            click(message, kBoxOk);
            EXPECT_EQ(installer.waitExit(), 0);
            EXPECT_EQ(box.tmpEntries(), std::vector<std::string>{"byte"});
        } else {
            Win path;
            ASSERT_TRUE(waitWindow(kPageSize, &path));
            EXPECT_EQ(box.tmpEntries().size(), 1u);
            shot("path");
            sendClose(path);
            EXPECT_EQ(installer.waitExit(), 0);
        }
        // Comes before the Sandbox's destructor at the end of the round, which could not remove a
        // mounted folder, and after the installer's exit, since a volume in use cannot be
        // unmounted.
        umount(box.tmp.c_str());
    }
}

TEST(InstallFlow, MissingArchiveShows150AndStillOffersThePathPage) {
    ISOLATED();
    Sandbox box;
    InstallerRun installer(flowProgram("installer_bare_install"), box.environment());
    Win message;
    ASSERT_TRUE(waitWindow(kBoxSize, &message));
    shot("150");
    // Confirming the message does not end this run, unlike the free-space message: the path page
    // must follow.
    click(message, kBoxOk);
    Win path;
    ASSERT_TRUE(waitWindow(kPageSize, &path));
    shot("path");
    sendClose(path);
    EXPECT_EQ(installer.waitExit(), 0);
}

// Failures without test hooks, as nobody: each ends in "关 闭" with nothing started and the
// sandbox as before, apart from the chosen target folder.
struct FailureCase {
    const char* name;
    const char* program;
    // Runs on the finished sandbox before the listings are taken, so what it changes belongs to
    // the state that must be found again. A plain function pointer is enough because the lambdas
    // capture nothing.
    void (*prepare)(const Sandbox& box);
};

const FailureCase kFailureCases[] = {
    {"CorruptPayload", "installer_corrupt_install", [](const Sandbox&) {}},
    {"TargetFolderMode0555", "installer_fixture_install",
     [](const Sandbox& box) {
         fs::create_directories(box.target);
         // The folders were just made by the test's own user; as their owner, nobody is held back
         // by the missing write bit alone. Root would pass over such modes, which is why these
         // cases run as nobody.
         chownTree(box.opt, kNobody, kNogroup);
         chmod(box.target.c_str(), 0555);
     }},
    {"ReadOnlyApplicationsFolder", "installer_fixture_install",
     [](const Sandbox& box) { chmod(box.apps.c_str(), 0555); }},
    {"ReadOnlyKeyStore", "installer_fixture_install",
     [](const Sandbox& box) { chmod(box.store.c_str(), 0444); }},
};

// Found by googletest through the parameter's namespace; without it a failing case would be
// printed as raw bytes.
void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << c.name;
}

class FailedInstall : public ::testing::TestWithParam<FailureCase> {};

TEST_P(FailedInstall, EndsInCloseAndLeavesTheSandbox) {
    ISOLATED();
    const FailureCase& c = GetParam();
    Sandbox box;
    c.prepare(box);
    // The capture-service records stay after a rollback, and so does the chosen target's parent
    // that the path page made.
    const std::vector<std::string> leaveOut = {"mimeinfo.cache"};
    const std::vector<std::string> skip = {".local/opt/Quendra"};
    const std::string before = treeListing(box.home, leaveOut, skip);
    // Lines of the dump that contain "Services" are dropped here and in the comparison below, as
    // these records are expected to outlast the rollback.
    const std::string storeBefore = storeDump(box.store, "Services");
    InstallerRun installer(flowProgram(c.program), box.environment());
    Win path;
    Win progress;
    ASSERT_TRUE(waitWindow(kPageSize, &path));
    click(path, kPageButton);
    ASSERT_TRUE(waitWindow(kPageSize, &progress, 30000, path.id));
    Win error;
    ASSERT_TRUE(waitWindow(kBoxSize, &error, 60000));
    shot("error");
    click(error, kBoxOk);
    // Passes when the button is blue again but the tick is missing: the page has ended, and not in
    // success.
    EXPECT_FALSE(waitEndState(progress));
    shot("closed");
    click(progress, kPageButton);
    EXPECT_EQ(installer.waitExit(), 0);
    EXPECT_FALSE(fs::exists(box.record));
    EXPECT_EQ(treeListing(box.home, leaveOut, skip), before);
    EXPECT_EQ(storeDump(box.store, "Services"), storeBefore);
    EXPECT_TRUE(box.tmpEntries().empty());
    // The listing skips the folders below .local/opt/Quendra, so this is the check that no client
    // was left in the target.
    EXPECT_FALSE(fs::exists(box.target + "/ZorvaUtility"));
}

INSTANTIATE_TEST_SUITE_P(InstallFlow, FailedInstall, ::testing::ValuesIn(kFailureCases),
                         [](const ::testing::TestParamInfo<FailureCase>& info) {
                             // Used as the last part of the test's name, where googletest accepts
                             // letters, digits and underscores only; new cases in the table need
                             // such names.
                             return std::string(info.param.name);
                         });

TEST(InstallFlow, CloseDuringExtractionExitsOnlyAfterTheWorkerStopped) {
    ISOLATED();
    Sandbox box;
    // Lies in the folder that is open to all users, because both sides write there: the installer,
    // as nobody, adds the ".waiting" file and the test the release file. Neither appears in the
    // listings of home.
    const std::string release = box.root + "/record/release";
    QProcessEnvironment env = box.environment();
    env.insert("ZORVA_TEST_RELEASE", QString::fromStdString(release));
    InstallerRun installer(flowProgram("installer_waiting_install"), env);
    Win path;
    Win progress;
    ASSERT_TRUE(waitWindow(kPageSize, &path));
    click(path, kPageButton);
    ASSERT_TRUE(waitWindow(kPageSize, &progress, 30000, path.id));
    ASSERT_TRUE(uidrive::waitUntil([&]() { return fs::exists(release + ".waiting"); }, 30000));
    // Taken in the middle of the install, once the worker has reported that it waits. What was
    // made up to then, such as the target folder, is part of this state and is expected to stay.
    const std::string atOpen = treeListing(box.home);
    const std::string storeAtOpen = storeDump(box.store);
    shot("extracting");
    sendClose(progress);
    EXPECT_TRUE(uidrive::waitUntil([]() { return !anyWindow(); }, 10000));
    // The page is gone, the worker still waits in its extraction: the installer stays.
    QTest::qWait(1500);
    EXPECT_TRUE(installer.running());
    // The file's existence is the signal and its content is empty. The worker can now leave its
    // extraction, after which the installer has to end by itself.
    writeFile(release, "");
    EXPECT_EQ(installer.waitExit(), 0);
    EXPECT_EQ(treeListing(box.home), atOpen);
    EXPECT_EQ(storeDump(box.store), storeAtOpen);
    EXPECT_TRUE(fs::is_directory(box.target));
    EXPECT_TRUE(box.tmpEntries().empty());
    EXPECT_FALSE(fs::exists(box.record));
}

TEST(InstallFlow, UninstWithAForeignLocationDeletesNothingThere) {
    ISOLATED();
    Sandbox box;
    writeFile(box.home + "/notes.txt", "the user's own file");
    chownTree(box.home, kNobody, kNogroup);
    // The entry names the whole home as the install folder, the worst case for an uninstaller that
    // deletes whatever InstallLocation points to.
    setUninstallEntry(box, ZORVA_FILE_VERSION_TEXT, box.home);
    // The key store is left out because the uninstaller is expected to change it; that its entry
    // is gone is checked separately at the end.
    const std::string before = treeListing(box.home, {"keystore.db", "mimeinfo.cache"});
    const testenv::ProcessResult uninst = testenv::runProcess(
        {"env", "HOME=" + box.home, "XDG_CONFIG_HOME=" + box.home + "/.config",
         "XDG_DATA_HOME=" + box.home + "/.local/share", "XDG_RUNTIME_DIR=" + box.run,
         "LSAN_OPTIONS=suppressions=" ZORVA_FLOW_LSAN_SUPP, "setpriv", "--reuid=65534",
         "--regid=65534", "--clear-groups", "--", ZORVA_UNINST});
    EXPECT_EQ(uninst.exitCode, 0) << uninst.err;
    EXPECT_EQ(treeListing(box.home, {"keystore.db", "mimeinfo.cache"}), before);
    EXPECT_EQ(storeValue(box.store, kUninstallKey, "InstallLocation"), "");
}

TEST(InstallFlow, RealInstallerInstallsTheClientInUserScope) {
    ISOLATED();
    Sandbox box;
    {
        InstallerRun installer(ZORVA_INSTALL, box.environment());
        Win progress = installThroughPathPage();
        // Closed by request and not with the button, so the real client is not started.
        sendClose(progress);
        EXPECT_EQ(installer.waitExit(), 0);
    }
    EXPECT_TRUE(fs::is_regular_file(box.target + "/ZorvaUtility"));
    EXPECT_TRUE(fs::is_regular_file(box.target + "/Uninst"));
    EXPECT_EQ(storeValue(box.store, kUninstallKey, "DisplayVersion"), ZORVA_FILE_VERSION_TEXT);
    // The version note of the client built here, and of the one installed.
    EXPECT_EQ(GetFileVersionString(ZORVA_CLIENT), ZORVA_FILE_VERSION_TEXT);
    // Reading the version from the installed file as well shows that the payload carries the
    // client of this build and that its version note survived packing and extraction.
    EXPECT_EQ(GetFileVersionString(box.target + "/ZorvaUtility"), ZORVA_FILE_VERSION_TEXT);
    EXPECT_TRUE(box.tmpEntries().empty());
}

}  // namespace
