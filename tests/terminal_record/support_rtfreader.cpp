#include "support_rtfreader.h"

#include <QApplication>
#include <QProcess>
#include <QRegularExpression>

namespace tavrel::testing {

namespace {

QString DecodeEntities(const QString& html)
{
    QString out;
    static const QRegularExpression entity(QStringLiteral("&(#[0-9]+|#x[0-9a-fA-F]+|amp|lt|gt|quot|nbsp);"));
    qsizetype pos = 0;
    for (auto it = entity.globalMatch(html); it.hasNext();) {
        const auto m = it.next();
        out += html.mid(pos, m.capturedStart() - pos);
        const QString name = m.captured(1);
        if (name.startsWith(QLatin1String("#x")))
            out += QChar(char16_t(name.mid(2).toUInt(nullptr, 16)));
        else if (name.startsWith(QLatin1Char('#')))
            out += QChar(char16_t(name.mid(1).toUInt()));
        else if (name == QLatin1String("amp"))
            out += QLatin1Char('&');
        else if (name == QLatin1String("lt"))
            out += QLatin1Char('<');
        else if (name == QLatin1String("gt"))
            out += QLatin1Char('>');
        else if (name == QLatin1String("quot"))
            out += QLatin1Char('"');
        else
            out += QLatin1Char(' ');
        pos = m.capturedEnd();
    }
    out += html.mid(pos);
    return out;
}

// Benchmarks link this file too, without gtest: a failure is a run no comparison can match.
QList<TextRun> ReadFailure(const QString& why) { return {{why, QColor()}}; }

}  // namespace

QList<TextRun> ReadRtfRuns(const QString& fileName)
{
    QProcess unrtf;
    unrtf.start(QStringLiteral("unrtf"), {QStringLiteral("--html"), fileName});
    if (!unrtf.waitForFinished(20000) || unrtf.exitCode() != 0)
        return ReadFailure(QStringLiteral("unrtf failed on ") + fileName);
    QString html = QString::fromUtf8(unrtf.readAllStandardOutput());
    const qsizetype body = html.indexOf(QLatin1String("<body>"));
    const qsizetype end = html.indexOf(QLatin1String("</body>"));
    if (body < 0 || end < body)
        return ReadFailure(QStringLiteral("no body in the output of unrtf"));
    html = html.mid(body + 6, end - body - 6);
    html.remove(QLatin1Char('\n'));
    html.replace(QLatin1String("<br>"), QLatin1String("\n"));

    // Walk the tags, keeping a stack of font colours; text outside any colour counts as black.
    QList<TextRun> runs;
    QList<QColor> colours{QColor(Qt::black)};
    QList<bool> fontHadColour;
    static const QRegularExpression tag(QStringLiteral("<(/?)([a-zA-Z]+)([^>]*)>"));
    static const QRegularExpression colourAttr(QStringLiteral("color=\"(#[0-9a-fA-F]{6})\""));
    auto add = [&runs, &colours](const QString& raw) {
        const QString text = DecodeEntities(raw);
        if (text.isEmpty())
            return;
        if (!runs.isEmpty() && runs.last().Color == colours.last())
            runs.last().Text += text;
        else
            runs.append({text, colours.last()});
    };
    qsizetype pos = 0;
    for (auto it = tag.globalMatch(html); it.hasNext();) {
        const auto m = it.next();
        add(html.mid(pos, m.capturedStart() - pos));
        pos = m.capturedEnd();
        if (m.captured(2).toLower() != QLatin1String("font"))
            continue;
        if (m.captured(1).isEmpty()) {
            const auto c = colourAttr.match(m.captured(3));
            fontHadColour.append(c.hasMatch());
            if (c.hasMatch())
                colours.append(QColor(c.captured(1)));
        } else if (!fontHadColour.isEmpty()) {
            if (fontHadColour.takeLast() && colours.size() > 1)
                colours.removeLast();
        }
    }
    add(html.mid(pos));
    return runs;
}

std::string Describe(const QList<TextRun>& runs)
{
    std::string out;
    for (const TextRun& r : runs)
        out += "[" + r.Color.name().toStdString() + "]" + r.Text.toStdString() + "|";
    return out;
}

QString RunsText(const QList<TextRun>& runs)
{
    QString text;
    for (const TextRun& run : runs)
        text += run.Text;
    return text;
}

void EnsureApplication()
{
    if (QCoreApplication::instance())
        return;
    static int argc = 1;
    static char name[] = "tavrel_tests";
    static char* argv[] = {name, nullptr};
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Never destroyed: torn down among the exit handlers it would delete the keyboard of simulated
    // key presses after Qt's own list of devices is gone.
    new QApplication(argc, argv);
}

}  // namespace tavrel::testing
