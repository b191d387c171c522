#pragma once
// Writing an exported file in one piece.
#include <QByteArray>
#include <QString>

namespace tavrel {

// Creates or replaces fileName with bytes. True only when all of them were written and the file
// closed; on failure an existing file stays as it was.
bool WriteWholeFile(const QString& fileName, const QByteArray& bytes);

}  // namespace tavrel
