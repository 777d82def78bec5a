#pragma once

#include <QDateTime>
#include <QImage>
#include <QJsonObject>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>
#include <QVector>

/// The terminal's synthetic sales screen: paints a point-of-sale picture and applies
/// pointer, key and wheel input to it, so that an operator's actions show in the
/// frames that follow. Plain value type; the room that owns it drives the clock.
class PosScreen
{
public:
    explicit PosScreen(QSize size = QSize(1280, 800), const QString &shopName = QString());

    QSize size() const { return m_size; }

    /// Repaints if the clock's second or the state changed since the last call;
    /// returns whether the picture changed.
    bool update(const QDateTime &now);
    const QImage &image() const { return m_image; }
    /// Rises with every repaint.
    quint64 version() const { return m_version; }

    /// One input-event object (types 2, 3, 5, 6, 7, 31); returns false for objects it does not use.
    /// remote marks the operator's input, whose pointer is drawn on the screen.
    bool applyEvent(const QJsonObject &event, bool remote = true);
    void pointerEvent(int type, QPoint pos, int buttons, bool remote);
    void keyEvent(int type, int key, const QString &text);
    void wheelEvent(QPoint pos, int angleY, bool remote);

    /// Wire coordinates (0…65535 across the screen) to pixels and back.
    QPoint fromWire(int x, int y) const;
    QPoint toWire(QPoint pixel) const;

    QString statusText() const { return m_status; }
    QString inputText() const { return m_input; }
    int scrollRow() const { return m_scrollRow; }
    int maxScrollRow() const;
    int selectedRow() const { return m_selectedRow; }
    QString pressedButton() const { return m_pressed; }
    QPoint pointerPos() const { return m_pointer; }
    bool pointerShown() const { return m_pointerShown; }
    bool discountOn() const { return m_discount; }
    QStringList buttonLabels() const;
    /// Rectangle of the button with that label, empty if there is none.
    QRect buttonRect(const QString &label) const;
    QRect inputRect() const { return m_inputRect; }
    QRect listRect() const { return m_listRect; }

private:
    struct Item
    {
        QString name;
        int quantity; // pieces
        int price; // kopecks
    };
    struct Button
    {
        QString label;
        QRect rect;
        QRgb colour;
    };

    void layout();
    void paint(const QDateTime &now);
    void pressButton(const QString &label);
    int rowAt(QPoint pos) const;
    static QString money(qint64 kopecks);

    QSize m_size;
    QString m_shopName;
    QImage m_image;
    quint64 m_version = 0;
    bool m_dirty = true;
    qint64 m_paintedSecond = -1;

    QVector<Item> m_items;
    QVector<Button> m_buttons;
    int m_headerHeight = 0;
    int m_statusHeight = 0;
    int m_rowHeight = 0;
    int m_margin = 0;
    QRect m_leftPanel;
    QRect m_tableHeader;
    QRect m_listRect;
    QRect m_totalsRect;
    QRect m_inputRect;

    QString m_status;
    QString m_input;
    QString m_pressed;
    int m_scrollRow = 0;
    int m_wheelRemainder = 0;
    int m_selectedRow = -1;
    bool m_discount = false;
    QPoint m_pointer;
    bool m_pointerShown = false;
    bool m_pointerDown = false;
};
