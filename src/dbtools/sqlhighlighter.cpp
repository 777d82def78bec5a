/*
 * Colours SQL line by line as Qt asks for each text block. highlightBlock() scans a block from the
 * state the previous one ended in and stores its own end state, which is how a block comment stays
 * coloured over several lines. The colour setters share setColor(), which repaints the whole
 * document on a real change.
 */
#include "sqlhighlighter.h"

#include "sqltokens.h"

#include <QTextDocument>

SqlHighlighter::SqlHighlighter(QObject *parent)
    : QSyntaxHighlighter(parent)
{
}

void SqlHighlighter::setQuickDocument(QQuickTextDocument *document)
{
    if (document == m_quickDocument)
        return;
    m_quickDocument = document;
    // A null document detaches the highlighter from the former one.
    setDocument(document ? document->textDocument() : nullptr);
    emit quickDocumentChanged();
}

void SqlHighlighter::setColor(QColor &member, const QColor &color)
{
    // An equal colour returns early, which spares a rescan of the whole text.
    if (color == member)
        return;
    member = color;
    emit colorsChanged();
    rehighlight();
}

void SqlHighlighter::setKeywordColor(const QColor &color)
{
    setColor(m_keyword, color);
}

void SqlHighlighter::setStringColor(const QColor &color)
{
    setColor(m_string, color);
}

void SqlHighlighter::setNumberColor(const QColor &color)
{
    setColor(m_number, color);
}

void SqlHighlighter::setCommentColor(const QColor &color)
{
    setColor(m_comment, color);
}

void SqlHighlighter::setQuotedNameColor(const QColor &color)
{
    setColor(m_quotedName, color);
}

void SqlHighlighter::highlightBlock(const QString &text)
{
    // Qt gives -1 for the first block or one whose predecessor has no state yet; both start as
    // plain SQL.
    const int previous = previousBlockState();
    SqlTokens::State end = SqlTokens::Normal;
    const QList<SqlTokens::Token> tokens
        = SqlTokens::scan(text, previous < 0 ? SqlTokens::Normal : SqlTokens::State(previous), &end);
    for (const SqlTokens::Token &token : tokens) {
        QTextCharFormat format;
        switch (token.kind) {
        case SqlTokens::Keyword:
            format.setForeground(m_keyword);
            format.setFontWeight(QFont::Bold);
            break;
        case SqlTokens::String:
            format.setForeground(m_string);
            break;
        case SqlTokens::Number:
            format.setForeground(m_number);
            break;
        case SqlTokens::Comment:
            format.setForeground(m_comment);
            format.setFontItalic(true);
            break;
        case SqlTokens::QuotedName:
            format.setForeground(m_quotedName);
            break;
        // The continue goes on with the for loop, so words and symbols keep the editor's own text
        // colour.
        case SqlTokens::Word:
        case SqlTokens::Symbol:
            continue;
        }
        setFormat(token.start, token.length, format);
    }
    // A line break inside a "--" comment ends it; the other open pieces go on.
    setCurrentBlockState(int(end));
}
