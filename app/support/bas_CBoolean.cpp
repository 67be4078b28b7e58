/*
 * Reads a yes-or-no word in English or Italian, ignoring case, and otherwise treats a leading
 * number as true when it is non-zero.
 */
#include "app/support/bas_CBoolean.h"

#include <QStringList>

bool CBoolean(const QString& text) {
    static const QStringList trueWords{QStringLiteral("on"),      QStringLiteral("true"), QStringLiteral("vero"),
                                       QStringLiteral("1"),       QStringLiteral("enabled"), QStringLiteral("si"),
                                       QStringLiteral("s\u00ec"), QStringLiteral("yes")};
    static const QStringList falseWords{QStringLiteral("off"), QStringLiteral("false"),    QStringLiteral("falso"),
                                        QStringLiteral("0"),   QStringLiteral("disabled"), QStringLiteral("no")};
    const QString word = text.toLower();
    // Words must match whole: " true" misses here and falls through to the number, giving false.
    if (trueWords.contains(word)) return true;
    if (falseWords.contains(word)) return false;
    // The number at the start: blanks skipped, an optional sign, digits and one decimal point.
    qsizetype i = 0;
    while (i < word.size() && (word[i] == QLatin1Char(' ') || word[i] == QLatin1Char('\t'))) ++i;
    qsizetype start = i;
    if (i < word.size() && (word[i] == QLatin1Char('+') || word[i] == QLatin1Char('-'))) ++i;
    bool point = false;
    // Only the first point counts: "1.2.3" is read as 1.2.
    while (i < word.size() && (word[i].isDigit() || (!point && word[i] == QLatin1Char('.')))) {
        if (word[i] == QLatin1Char('.')) point = true;
        ++i;
    }
    bool ok = false;
    const double value = word.mid(start, i - start).toDouble(&ok);
    // Text with no number, such as "maybe", fails conversion and is false; " -0.5x" reads -0.5 and
    // is true.
    return ok && value != 0;
}
