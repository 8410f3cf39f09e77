/*
 * Reads the whole source into memory as text and writes it out through a second stream.
 */
#include "ui/kit/kxreencodetextfile.h"

#include <QFile>
#include <QTextCodec>
#include <QTextStream>

int reencodeTextFile(const QString& sourcePath, const QString& targetPath,
                     const QString& codecName) {
    QFile source(sourcePath);
    if (!source.open(QIODevice::ReadOnly)) {
        return -1;
    }
    QFile target(targetPath);
    // Opened after the source, so an unreadable source leaves an existing target untruncated.
    if (!target.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) {
        return -1;
    }
    QTextCodec* codec = QTextCodec::codecForName(codecName.toLatin1());
    QTextStream in(&source);
    QTextStream out(&target);
    if (codec != nullptr) {
        in.setCodec(codec);
        out.setCodec(codec);
    }
    out << in.readAll();
    // The stream buffers its text, which must reach the file before close.
    out.flush();
    target.close();
    source.close();
    return 0;
}
