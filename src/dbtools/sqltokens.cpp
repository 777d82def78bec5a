/*
 * Cuts SQL text into tokens in one pass from left to right, without checking its grammar. scan
 * first finishes a comment, string or quoted name left open by the previous text, then classifies
 * each piece by its first character and reports the state it ends in. An editor that works line by
 * line has to pass each line's end state to the next one. Tokens hold only positions, so nameOf
 * needs the same text that was scanned.
 */
#include "sqltokens.h"

#include <QSet>

namespace SqlTokens {

namespace {

bool isWordStart(QChar c)
{
    return c.isLetter() || c == QLatin1Char('_');
}

// Digits and $ may continue a name but not begin it: a$1 is one word, while $1 is a symbol
// followed by a number.
bool isWordPart(QChar c)
{
    return c.isLetterOrNumber() || c == QLatin1Char('_') || c == QLatin1Char('$');
}

/// Where a quoted piece that began before from ends: the index after its closing quote,
/// or -1 when the text ends first. A doubled quote is part of the piece.
int closeQuote(const QString &text, int from, QChar quote, bool doubling)
{
    for (int i = from; i < text.size(); ++i) {
        if (text.at(i) != quote)
            continue;
        // For 'it''s' the quote before the second quote is skipped together with it, and the
        // search goes on to the last one. Brackets have no such escape, so they pass doubling as
        // false and end at the first ].
        if (doubling && i + 1 < text.size() && text.at(i + 1) == quote) {
            ++i;
            continue;
        }
        return i + 1;
    }
    return -1;
}

} // namespace

bool isKeyword(const QString &word)
{
    // Built once, on the first call, and shared by later ones.
    static const QSet<QString> keywords = [] {
        const char *const list[] = { "ABORT", "ACTION", "ADD", "AFTER", "ALL", "ALTER", "ALWAYS", "ANALYZE", "AND",
            "AS", "ASC", "ATTACH", "AUTOINCREMENT", "BEFORE", "BEGIN", "BETWEEN", "BY", "CASCADE", "CASE", "CAST",
            "CHECK", "COLLATE", "COLUMN", "COMMIT", "CONFLICT", "CONSTRAINT", "CREATE", "CROSS", "CURRENT",
            "CURRENT_DATE", "CURRENT_TIME", "CURRENT_TIMESTAMP", "DATABASE", "DEFAULT", "DEFERRED", "DELETE", "DESC",
            "DETACH", "DISTINCT", "DO", "DROP", "EACH", "ELSE", "END", "ESCAPE", "EXCEPT", "EXCLUSIVE", "EXISTS",
            "EXPLAIN", "FAIL", "FILTER", "FIRST", "FOLLOWING", "FOR", "FOREIGN", "FROM", "FULL", "GLOB", "GROUP",
            "HAVING", "IF", "IGNORE", "IMMEDIATE", "IN", "INDEX", "INDEXED", "INITIALLY", "INNER", "INSERT", "INSTEAD",
            "INTERSECT", "INTO", "IS", "ISNULL", "JOIN", "KEY", "LAST", "LEFT", "LIKE", "LIMIT", "MATCH",
            "MATERIALIZED", "NATURAL", "NO", "NOT", "NOTHING", "NOTNULL", "NULL", "NULLS", "OF", "OFFSET", "ON", "OR",
            "ORDER", "OUTER", "OVER", "PARTITION", "PLAN", "PRAGMA", "PRECEDING", "PRIMARY", "QUERY", "RAISE", "RANGE",
            "RECURSIVE", "REFERENCES", "REGEXP", "REINDEX", "RELEASE", "RENAME", "REPLACE", "RESTRICT", "RETURNING",
            "RIGHT", "ROLLBACK", "ROW", "ROWS", "SAVEPOINT", "SELECT", "SET", "TABLE", "TEMP", "TEMPORARY", "THEN",
            "TIES", "TO", "TRANSACTION", "TRIGGER", "UNBOUNDED", "UNION", "UNIQUE", "UPDATE", "USING", "VACUUM",
            "VALUES", "VIEW", "VIRTUAL", "WHEN", "WHERE", "WINDOW", "WITH", "WITHOUT" };
        QSet<QString> set;
        for (const char *word : list)
            set.insert(QString::fromLatin1(word));
        return set;
    }();
    // The list is in capitals, so the word is raised to match and select counts like SELECT.
    return keywords.contains(word.toUpper());
}

QList<Token> scan(const QString &text, State state, State *endState)
{
    QList<Token> tokens;
    int i = 0;
    const int n = int(text.size());

    // A piece left open by the previous text goes on here.
    const auto resume = [&](Kind kind, int end, State open) {
        if (end < 0) {
            // The whole text belongs to the open piece. An empty line gives a token of length 0
            // and, more importantly, hands the same state on, so a comment survives blank lines.
            tokens.append({ kind, 0, n, false });
            i = n;
            state = open;
        } else {
            // The token starts at 0 without an opening mark, since that stood in an earlier text.
            // The main loop goes on after its end.
            tokens.append({ kind, 0, end, true });
            i = end;
            state = Normal;
        }
    };
    switch (state) {
    case InBlockComment: {
        const int close = int(text.indexOf(QLatin1String("*/")));
        // indexOf gives the place of the star, so 2 is added to take in both closing characters.
        resume(Comment, close < 0 ? -1 : close + 2, InBlockComment);
        break;
    }
    case InString:
        resume(String, closeQuote(text, 0, QLatin1Char('\''), true), InString);
        break;
    case InDoubleQuoted:
        resume(QuotedName, closeQuote(text, 0, QLatin1Char('"'), true), InDoubleQuoted);
        break;
    case InBackQuoted:
        resume(QuotedName, closeQuote(text, 0, QLatin1Char('`'), true), InBackQuoted);
        break;
    case InBracketed:
        resume(QuotedName, closeQuote(text, 0, QLatin1Char(']'), false), InBracketed);
        break;
    case Normal:
        break;
    }

    while (i < n) {
        const QChar c = text.at(i);
        if (c.isSpace()) {
            ++i;
            continue;
        }
        const int start = i;
        if (c == QLatin1Char('-') && i + 1 < n && text.at(i + 1) == QLatin1Char('-')) {
            // The line break stays outside the token and is skipped as a blank. This comment ends
            // with its line, so the state remains Normal.
            int end = int(text.indexOf(QLatin1Char('\n'), i));
            end = end < 0 ? n : end;
            tokens.append({ Comment, start, end - start });
            i = end;
        } else if (c == QLatin1Char('/') && i + 1 < n && text.at(i + 1) == QLatin1Char('*')) {
            const int close = int(text.indexOf(QLatin1String("*/"), i + 2));
            if (close < 0) {
                tokens.append({ Comment, start, n - start, false });
                state = InBlockComment;
                i = n;
            } else {
                tokens.append({ Comment, start, close + 2 - start });
                i = close + 2;
            }
        } else if (c == QLatin1Char('\'') || c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('[')) {
            const QChar closing = c == QLatin1Char('[') ? QLatin1Char(']') : c;
            // From i + 1, so that the opening quote is not taken for the closing one.
            const int end = closeQuote(text, i + 1, closing, c != QLatin1Char('['));
            const Kind kind = c == QLatin1Char('\'') ? String : QuotedName;
            if (end < 0) {
                tokens.append({ kind, start, n - start, false });
                // Each kind of quote has a state of its own because the next text must know which
                // character closes the piece.
                state = c == QLatin1Char('\'') ? InString
                    : c == QLatin1Char('"')    ? InDoubleQuoted
                    : c == QLatin1Char('`')    ? InBackQuoted
                                               : InBracketed;
                i = n;
            } else {
                tokens.append({ kind, start, end - start });
                i = end;
            }
        } else if (c.isDigit() || (c == QLatin1Char('.') && i + 1 < n && text.at(i + 1).isDigit())) {
            if (c == QLatin1Char('0') && i + 1 < n
                && (text.at(i + 1) == QLatin1Char('x') || text.at(i + 1) == QLatin1Char('X'))) {
                i += 2;
                while (i < n && isxdigit(text.at(i).toLatin1()))
                    ++i;
            } else {
                while (i < n && (text.at(i).isDigit() || text.at(i) == QLatin1Char('.')))
                    ++i;
                if (i < n && (text.at(i) == QLatin1Char('e') || text.at(i) == QLatin1Char('E'))) {
                    // The exponent is taken only when a digit follows. 2e5 and 2e-5 are single
                    // numbers; in 2e the letter is left over, and the test below turns the piece
                    // into a word.
                    int j = i + 1;
                    if (j < n && (text.at(j) == QLatin1Char('+') || text.at(j) == QLatin1Char('-')))
                        ++j;
                    if (j < n && text.at(j).isDigit()) {
                        i = j;
                        while (i < n && text.at(i).isDigit())
                            ++i;
                    }
                }
            }
            // Digits running into letters are a name (a column called 1st_day), not a number.
            if (i < n && isWordPart(text.at(i))) {
                while (i < n && isWordPart(text.at(i)))
                    ++i;
                tokens.append({ Word, start, i - start });
            } else {
                tokens.append({ Number, start, i - start });
            }
        } else if (isWordStart(c)) {
            while (i < n && isWordPart(text.at(i)))
                ++i;
            // Only bare words are looked up. A quoted "select" is a QuotedName before it gets
            // here.
            tokens.append({ isKeyword(text.mid(start, i - start)) ? Keyword : Word, start, i - start });
        } else {
            // Operators are not joined: <= gives two tokens of length 1. Characters that fit no
            // other case also end up here, so every round moves i forward.
            tokens.append({ Symbol, start, 1 });
            ++i;
        }
    }
    if (endState)
        *endState = state;
    return tokens;
}

QString nameOf(const QString &text, const Token &token)
{
    const QString piece = text.mid(token.start, token.length);
    // Bare words and other kinds are returned as written; only quoted names have marks to remove.
    if (token.kind != QuotedName || piece.isEmpty())
        return piece;
    // The first character decides which mark closes the name, so the token must contain its own
    // opening quote and not be one resumed from an earlier text.
    const QChar open = piece.at(0);
    const QChar close = open == QLatin1Char('[') ? QLatin1Char(']') : open;
    QString inner = piece.mid(1);
    // An unclosed name has no mark at its end, and chopping would lose a letter: "abc without its
    // second quote still gives abc.
    if (token.closed)
        inner.chop(1);
    if (open != QLatin1Char('['))
        inner.replace(QString(2, close), QString(close));
    return inner;
}

} // namespace SqlTokens
