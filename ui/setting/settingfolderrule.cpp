/*
 * Holds the folder rule in one place: the length test and the folder creation both go through
 * pathBytes(), so the bytes that are counted are the bytes that are used.
 */
#include "ui/setting/settingfolderrule.h"

#include <QFileDialog>

#include "ui/account/zorvastringconstant.h"
#include "util/store/kxwdir.h"

namespace settingfolder {

namespace {

QString editStyle(const char* border) {
    return QStringLiteral(
               "QLineEdit {padding-left: 12px;font-size: 13px;color: #333333;"
               "line-height: 20px;background: #FFFFFF;border: 1px solid %1;"
               "border-radius: 2px;}")
        .arg(QLatin1String(border));
}

}  // namespace

QByteArray pathBytes(const QString& path) {
    return path.toUtf8();
}

// The limit is inclusive, and it counts bytes: 149 ASCII characters plus one "é" make 151 bytes
// and do not fit.
bool pathFits(const QString& path) {
    return pathBytes(path).size() <= kMaxPathBytes;
}

int makeFolders(const QString& path) {
    if (path.isEmpty()) {
        return 0;
    }
    // Any failure code becomes -1, so callers need to test only for 0.
    return KXWMakeDirs(pathBytes(path).constData()) == 0 ? 0 : -1;
}

QString chooseFolder(QWidget* parent, const QString& startFolder) {
    QFileDialog chooser(parent, ZorvaStringConstant::tr("ZORVAAPP_SETTING_SELECT_PATH"),
                        startFolder, QString());
    chooser.setObjectName(QStringLiteral("folderChooser"));
    chooser.setFileMode(QFileDialog::Directory);
    chooser.setOptions(QFileDialog::ShowDirsOnly | QFileDialog::DontUseNativeDialog);
    // Accepting without a selection counts as cancelling, which also keeps first() off an empty
    // list.
    if (chooser.exec() != QDialog::Accepted || chooser.selectedFiles().isEmpty()) {
        return QString();
    }
    return chooser.selectedFiles().first();
}

QString normalEditStyle() {
    return editStyle("#CCCCCC");
}

QString errorEditStyle() {
    return editStyle("#FF3B30");
}

}  // namespace settingfolder
