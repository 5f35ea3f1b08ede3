#pragma once

// Shared helpers of the JSON tests: where the third-party corpus lives (beside
// the project, never copied into it) and reading its files.

#include <QDir>
#include <QFile>
#include <QString>

namespace jsontest {

/// The shared corpus folder, or empty when it is not there.
inline QString CorpusDir()
{
    const QString dir = QDir::cleanPath(QStringLiteral(FPC_CORPUS_DIR));
    return QDir(dir).exists() ? dir : QString();
}

inline QByteArray ReadBytes(const QString& _path)
{
    QFile f(_path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

} // namespace jsontest

/// Skips the current test with a message when the corpus is missing.
#define JSON_REQUIRE_CORPUS(dirVar)                                                                \
    const QString dirVar = jsontest::CorpusDir();                                                  \
    if (dirVar.isEmpty())                                                                          \
    GTEST_SKIP() << "shared corpus not found at " FPC_CORPUS_DIR
