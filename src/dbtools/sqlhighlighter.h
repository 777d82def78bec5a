#pragma once

#include <QColor>
#include <QPointer>
#include <QQmlEngine>
#include <QQuickTextDocument>
#include <QSyntaxHighlighter>

/// Colours SQL in a console editor: keywords, strings, numbers, comments (also block
/// comments over several lines) and quoted names. In QML it is attached to a TextEdit by
/// its textDocument; the colours are properties so that the theme decides them.
class SqlHighlighter : public QSyntaxHighlighter
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QQuickTextDocument *document READ quickDocument WRITE setQuickDocument NOTIFY quickDocumentChanged)
    Q_PROPERTY(QColor keywordColor READ keywordColor WRITE setKeywordColor NOTIFY colorsChanged)
    Q_PROPERTY(QColor stringColor READ stringColor WRITE setStringColor NOTIFY colorsChanged)
    Q_PROPERTY(QColor numberColor READ numberColor WRITE setNumberColor NOTIFY colorsChanged)
    Q_PROPERTY(QColor commentColor READ commentColor WRITE setCommentColor NOTIFY colorsChanged)
    Q_PROPERTY(QColor quotedNameColor READ quotedNameColor WRITE setQuotedNameColor NOTIFY colorsChanged)

public:
    explicit SqlHighlighter(QObject *parent = nullptr);

    QQuickTextDocument *quickDocument() const { return m_quickDocument; }
    void setQuickDocument(QQuickTextDocument *document);
    QColor keywordColor() const { return m_keyword; }
    void setKeywordColor(const QColor &color);
    QColor stringColor() const { return m_string; }
    void setStringColor(const QColor &color);
    QColor numberColor() const { return m_number; }
    void setNumberColor(const QColor &color);
    QColor commentColor() const { return m_comment; }
    void setCommentColor(const QColor &color);
    QColor quotedNameColor() const { return m_quotedName; }
    void setQuotedNameColor(const QColor &color);

signals:
    void quickDocumentChanged();
    void colorsChanged();

protected:
    void highlightBlock(const QString &text) override;

private:
    void setColor(QColor &member, const QColor &color);

    QPointer<QQuickTextDocument> m_quickDocument;
    QColor m_keyword { 0x1f, 0x4e, 0xa8 };
    QColor m_string { 0x2e, 0x7d, 0x32 };
    QColor m_number { 0xb0, 0x5a, 0x00 };
    QColor m_comment { 0x80, 0x80, 0x80 };
    QColor m_quotedName { 0x6a, 0x1b, 0x9a };
};
