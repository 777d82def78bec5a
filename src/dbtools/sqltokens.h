#pragma once

#include <QList>
#include <QString>

/// SQL text cut into the pieces the console's colouring and completion look at. A piece
/// may be cut off at the end of the text (an unclosed comment, string or quoted name); the
/// state says which, so that the next line of an editor goes on where this one stopped.
namespace SqlTokens {

enum Kind
{
    Keyword,
    Word, // a bare name
    String, // '…'
    QuotedName, // "…", `…` or […]
    Number,
    Comment, // -- to the line end, or /* … */
    Symbol, // one character of punctuation or an operator
};

/// Where a piece of text left off.
enum State
{
    Normal = 0,
    InBlockComment,
    InString,
    InDoubleQuoted,
    InBackQuoted,
    InBracketed,
};

struct Token
{
    Kind kind;
    int start;
    int length;
    bool closed = true; // false when the text ended inside it
};

/// The tokens of text, which begins in state; endState receives where it stops.
QList<Token> scan(const QString &text, State state = Normal, State *endState = nullptr);

bool isKeyword(const QString &word);

/// The name a Word or QuotedName token stands for ("a""b" gives a"b).
QString nameOf(const QString &text, const Token &token);

} // namespace SqlTokens
