/*
 * Simulates a shop till's screen: it draws a receipt, an input field, buttons and a status line
 * into an image and reacts to input events. The constructor fills in the fixed items and buttons,
 * and layout() then derives all rectangles from the screen size. applyEvent() decodes an event and
 * passes it to the pointer, key or wheel handler, which changes the state and marks it dirty but
 * draws nothing. update() does the drawing, when the state is dirty or the clock's second has
 * changed, and raises the version. Drawing and hit testing share the same rectangles and scroll
 * position, so both must change together.
 */
#include "posscreen.h"

#include <QFont>
#include <QFontMetrics>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>
#include <QPolygon>

#include <algorithm>

namespace {

// Event coordinates run from 0 to this value across the screen, whatever its size in pixels.
constexpr int WireScale = 65535;
// Counted in QChar units. Further characters are dropped, while those already typed stay.
constexpr int MaxInputLength = 32;
constexpr int WheelUnitsPerRow = 40; // a 120-unit notch scrolls three rows

// Qt event and key numbers as they travel in input-event objects.
constexpr int TypePress = 2;
constexpr int TypeRelease = 3;
constexpr int TypeMove = 5;
constexpr int TypeKeyPress = 6;
constexpr int TypeKeyRelease = 7;
constexpr int TypeWheel = 31;
constexpr int KeyEscape = 0x01000000;
constexpr int KeyBackspace = 0x01000003;
constexpr int KeyReturn = 0x01000004;
constexpr int KeyEnter = 0x01000005;

// The sizes passed in are percentages of row or bar heights and get tiny on small screens: 20% of
// a 24-pixel header is 4. The floor of 6 also keeps the size above zero, which setPixelSize()
// requires.
QFont uiFont(int pixelSize, bool bold = false)
{
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(std::max(6, pixelSize));
    font.setBold(bold);
    return font;
}

} // namespace

// An invalid or empty size falls back to 1280x800, because an image without pixels could not be
// painted on and the coordinate conversions divide by the size.
PosScreen::PosScreen(QSize size, const QString &shopName)
    : m_size(size.isValid() && !size.isEmpty() ? size : QSize(1280, 800))
    , m_shopName(shopName.isEmpty() ? QStringLiteral("Магазин «Ромашка»") : shopName)
    , m_image(m_size, QImage::Format_RGB32)
    , m_status(QStringLiteral("Касса готова к работе"))
{
    // Name, quantity and unit price in kopecks, so 6490 is shown as 64,90. The list is long enough
    // to need scrolling at the default size.
    m_items = {
        { QStringLiteral("Хлеб «Бородинский» 400 г"), 1, 6490 },
        { QStringLiteral("Молоко 3,2% 1 л"), 2, 8990 },
        { QStringLiteral("Масло сливочное 82,5% 180 г"), 1, 18990 },
        { QStringLiteral("Яйцо куриное С1, 10 шт."), 1, 11490 },
        { QStringLiteral("Сыр «Российский» 200 г"), 1, 21990 },
        { QStringLiteral("Кефир 2,5% 900 г"), 1, 7990 },
        { QStringLiteral("Гречка ядрица 900 г"), 2, 9490 },
        { QStringLiteral("Сахар-песок 1 кг"), 1, 7490 },
        { QStringLiteral("Чай чёрный 100 пак."), 1, 32990 },
        { QStringLiteral("Кофе молотый 250 г"), 1, 45990 },
        { QStringLiteral("Яблоки «Гала» 1 кг"), 1, 15990 },
        { QStringLiteral("Бананы 1 кг"), 1, 11990 },
        { QStringLiteral("Огурцы гладкие 1 кг"), 1, 19990 },
        { QStringLiteral("Помидоры сливка 1 кг"), 1, 24990 },
        { QStringLiteral("Картофель мытый 2 кг"), 1, 13990 },
        { QStringLiteral("Макароны «Перья» 450 г"), 3, 6990 },
        { QStringLiteral("Масло подсолнечное 1 л"), 1, 13490 },
        { QStringLiteral("Сметана 20% 300 г"), 1, 10990 },
        { QStringLiteral("Творог 9% 200 г"), 2, 12490 },
        { QStringLiteral("Вода питьевая 1,5 л"), 4, 4990 },
        { QStringLiteral("Сок яблочный 1 л"), 1, 14990 },
        { QStringLiteral("Печенье овсяное 300 г"), 1, 9990 },
        { QStringLiteral("Шоколад молочный 90 г"), 2, 8990 },
        { QStringLiteral("Пакет-майка"), 1, 990 },
    };
    // The order decides the place in the grid. The label doubles as the button's identity:
    // pressButton(), buttonRect() and the pressed highlight compare it, so labels must be unique
    // and a renamed one must be changed in pressButton() too. The rectangles stay empty until
    // layout() fills them.
    m_buttons = {
        { QStringLiteral("Количество"), {}, qRgb(0x45, 0x5a, 0x64) },
        { QStringLiteral("Поиск"), {}, qRgb(0x45, 0x5a, 0x64) },
        { QStringLiteral("Скидка"), {}, qRgb(0xef, 0x6c, 0x00) },
        { QStringLiteral("Возврат"), {}, qRgb(0x45, 0x5a, 0x64) },
        { QStringLiteral("Отложить"), {}, qRgb(0x45, 0x5a, 0x64) },
        { QStringLiteral("Отмена"), {}, qRgb(0xc6, 0x28, 0x28) },
        { QStringLiteral("Оплата"), {}, qRgb(0x2e, 0x7d, 0x32) },
    };
    // Has to come after the buttons are filled in, since it writes their rectangles.
    layout();
}

// Works in whole pixels from percentages of the screen, with lower limits so that small screens
// keep non-zero row and bar heights. The constructor calls it once, as the size does not change
// afterwards.
void PosScreen::layout()
{
    const int w = m_size.width();
    const int h = m_size.height();
    // At 1280x800 this gives a header of 72, a status line of 48, a margin of 12 and rows of 36
    // pixels.
    m_headerHeight = std::max(24, h * 9 / 100);
    m_statusHeight = std::max(18, h * 6 / 100);
    m_margin = std::max(4, h * 15 / 1000);
    m_rowHeight = std::max(14, h * 45 / 1000);

    const int split = w * 60 / 100;
    const int top = m_headerHeight + m_margin;
    const int bottom = h - m_statusHeight - m_margin;
    // A QRect built from two points includes both corners, and bottom() is the last row inside it.
    // That is why the neighbouring rectangles below are set off by one pixel.
    m_leftPanel = QRect(QPoint(m_margin, top), QPoint(split - m_margin / 2, bottom));
    m_tableHeader = QRect(m_leftPanel.left(), m_leftPanel.top(), m_leftPanel.width(), m_rowHeight);
    const int totalsHeight = m_rowHeight * 5 / 2;
    m_totalsRect
        = QRect(m_leftPanel.left(), m_leftPanel.bottom() - totalsHeight + 1, m_leftPanel.width(), totalsHeight);
    // Takes what is left between the table header and the totals. At 1280x800 that is y 120 to
    // 650, or 531 pixels.
    m_listRect = QRect(
        QPoint(m_leftPanel.left(), m_tableHeader.bottom() + 1), QPoint(m_leftPanel.right(), m_totalsRect.top() - 1));

    const QRect right(QPoint(split + m_margin / 2, top), QPoint(w - m_margin - 1, bottom));
    const int labelHeight = m_rowHeight * 3 / 4;
    m_inputRect = QRect(right.left(), right.top() + labelHeight, right.width(), m_rowHeight * 3 / 2);
    const int gridTop = m_inputRect.bottom() + 1 + m_margin;
    // Two columns of four rows hold at most eight buttons; more would run below the panel, so
    // raise this along with the list.
    const int rows = 4;
    // Takes the three gaps off before dividing: at 1280x800, (564 - 36) / 4 gives 132 pixels, and
    // the last row ends exactly at the panel's bottom. The lower limit of 1 covers screens too low
    // for the grid.
    const int cellHeight = std::max(1, (right.bottom() - gridTop + 1 - (rows - 1) * m_margin) / rows);
    const int cellWidth = std::max(1, (right.width() - m_margin) / 2);
    for (int i = 0; i < m_buttons.size(); ++i) {
        const int row = i / 2;
        const int column = i % 2;
        const int y = gridTop + row * (cellHeight + m_margin);
        if (i == m_buttons.size() - 1 && column == 0) // the last button takes the whole row
            m_buttons[i].rect = QRect(right.left(), y, right.width(), cellHeight);
        else
            m_buttons[i].rect = QRect(right.left() + column * (cellWidth + m_margin), y, cellWidth, cellHeight);
    }
}

// Returns true when the image was repainted. The version grows with each repaint, so an unchanged
// version means an unchanged image.
bool PosScreen::update(const QDateTime &now)
{
    const qint64 second = now.toSecsSinceEpoch();
    // The clock shows whole seconds, so without input one repaint per second is enough. Comparing
    // for inequality also repaints when the time is set back.
    if (!m_dirty && second == m_paintedSecond)
        return false;
    paint(now);
    m_paintedSecond = second;
    m_dirty = false;
    ++m_version;
    return true;
}

// Amounts stay whole kopecks until this point, so sums carry no rounding error. The locale is
// fixed to Russian to keep the picture independent of the machine's settings.
QString PosScreen::money(qint64 kopecks)
{
    const QLocale russian(QLocale::Russian, QLocale::Russia);
    return russian.toString(double(kopecks) / 100.0, 'f', 2);
}

// Redraws the whole image from the current state. The opaque background goes first and wipes the
// previous picture; later parts cover earlier ones, which is why the pointer comes last.
void PosScreen::paint(const QDateTime &now)
{
    QPainter p(&m_image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    const int w = m_size.width();
    const int h = m_size.height();
    p.fillRect(m_image.rect(), QColor(0xec, 0xef, 0xf1));

    // Header: shop, till and cashier, clock.
    const QRect header(0, 0, w, m_headerHeight);
    p.fillRect(header, QColor(0x15, 0x65, 0xc0));
    p.setPen(Qt::white);
    p.setFont(uiFont(m_headerHeight * 34 / 100, true));
    p.drawText(QRect(m_margin * 2, m_headerHeight * 8 / 100, w / 2, m_headerHeight * 50 / 100),
        Qt::AlignLeft | Qt::AlignVCenter, m_shopName);
    p.setFont(uiFont(m_headerHeight * 21 / 100));
    p.drawText(QRect(m_margin * 2, m_headerHeight * 60 / 100, w / 2, m_headerHeight * 32 / 100),
        Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Касса № 2 · Кассир: Иванова А. С. · Смена 118"));
    p.setFont(uiFont(m_headerHeight * 42 / 100, true));
    p.drawText(header.adjusted(0, 0, -m_margin * 2, -m_headerHeight / 4), Qt::AlignRight | Qt::AlignVCenter,
        now.toString(QStringLiteral("HH:mm:ss")));
    p.setFont(uiFont(m_headerHeight * 20 / 100));
    p.drawText(header.adjusted(0, 0, -m_margin * 2, -m_margin / 2), Qt::AlignRight | Qt::AlignBottom,
        now.toString(QStringLiteral("dd.MM.yyyy")));

    // Receipt table.
    p.fillRect(m_leftPanel, Qt::white);
    p.setPen(QColor(0xb0, 0xbe, 0xc5));
    // drawRect() reaches one pixel past the width and height it is given, so the frame is shrunk
    // to stay inside the panel.
    p.drawRect(m_leftPanel.adjusted(0, 0, -1, -1));
    p.fillRect(m_tableHeader, QColor(0xcf, 0xd8, 0xdc));
    const int x0 = m_leftPanel.left() + m_margin;
    const int tableWidth = m_leftPanel.width() - 3 * m_margin; // room for the scroll indicator
    const int colNo = x0;
    // Columns start at fixed percentages of the table width and each ends where the next begins.
    // Header and rows use the same edges, which keeps them aligned.
    const int colName = x0 + tableWidth * 7 / 100;
    const int colQty = x0 + tableWidth * 62 / 100;
    const int colPrice = x0 + tableWidth * 70 / 100;
    const int colSum = x0 + tableWidth * 85 / 100;
    const int colEnd = x0 + tableWidth;
    auto cell = [](int left, int right, int top, int height) { return QRect(left, top, right - left, height); };
    p.setPen(QColor(0x26, 0x32, 0x38));
    p.setFont(uiFont(m_rowHeight * 42 / 100, true));
    const int ht = m_tableHeader.top();
    p.drawText(cell(colNo, colName, ht, m_rowHeight), Qt::AlignVCenter | Qt::AlignLeft, QStringLiteral("№"));
    p.drawText(
        cell(colName, colQty, ht, m_rowHeight), Qt::AlignVCenter | Qt::AlignLeft, QStringLiteral("Наименование"));
    p.drawText(cell(colQty, colPrice, ht, m_rowHeight), Qt::AlignVCenter | Qt::AlignRight, QStringLiteral("Кол."));
    p.drawText(cell(colPrice, colSum, ht, m_rowHeight), Qt::AlignVCenter | Qt::AlignRight, QStringLiteral("Цена"));
    p.drawText(cell(colSum, colEnd, ht, m_rowHeight), Qt::AlignVCenter | Qt::AlignRight, QStringLiteral("Сумма"));

    p.save();
    // Cuts off the partly visible last row at the list's edge. The restore() after the loop lifts
    // the clip for the parts that follow.
    p.setClipRect(m_listRect);
    p.setFont(uiFont(m_rowHeight * 42 / 100));
    // The extra row fills the rest of the list: 531 / 36 gives 14 full rows, and a fifteenth shows
    // in the remaining 27 pixels.
    const int visible = m_listRect.height() / m_rowHeight + 1;
    for (int i = 0; i < visible; ++i) {
        const int index = m_scrollRow + i;
        if (index >= m_items.size())
            break;
        const Item &item = m_items.at(index);
        const int top = m_listRect.top() + i * m_rowHeight;
        // One pixel narrower on each side, so that row backgrounds leave the panel's frame
        // visible.
        const QRect row(m_listRect.left() + 1, top, m_listRect.width() - 2, m_rowHeight);
        // The selection is an item index, not a position on the screen, so the highlight scrolls
        // along with its item.
        if (index == m_selectedRow)
            p.fillRect(row, QColor(0xbb, 0xde, 0xfb));
        else if (index % 2 == 1)
            p.fillRect(row, QColor(0xf5, 0xf7, 0xf8));
        p.setPen(QColor(0x26, 0x32, 0x38));
        p.drawText(
            cell(colNo, colName, top, m_rowHeight), Qt::AlignVCenter | Qt::AlignLeft, QString::number(index + 1));
        p.drawText(cell(colName, colQty, top, m_rowHeight), Qt::AlignVCenter | Qt::AlignLeft, item.name);
        p.drawText(cell(colQty, colPrice, top, m_rowHeight), Qt::AlignVCenter | Qt::AlignRight,
            QString::number(item.quantity));
        p.drawText(cell(colPrice, colSum, top, m_rowHeight), Qt::AlignVCenter | Qt::AlignRight, money(item.price));
        p.drawText(cell(colSum, colEnd, top, m_rowHeight), Qt::AlignVCenter | Qt::AlignRight,
            money(qint64(item.price) * item.quantity));
    }
    p.restore();

    // Scroll indicator.
    const int maxRow = maxScrollRow();
    // Nothing is drawn when all items fit, which also keeps maxRow from being zero in the division
    // below.
    if (maxRow > 0) {
        const int trackHeight = m_listRect.height();
        // The thumb's share of the track is the share of items in view: 531 * 14 / 24 gives 309
        // pixels at the default size. It then travels the remaining 222 pixels, so at the last
        // scroll row it ends at the bottom of the track.
        const int thumb = std::max(m_rowHeight, trackHeight * (int(m_items.size()) - maxRow) / int(m_items.size()));
        const int thumbTop = m_listRect.top() + (trackHeight - thumb) * m_scrollRow / maxRow;
        p.fillRect(
            QRect(m_listRect.right() - m_margin / 2 - 2, thumbTop, m_margin / 2 + 1, thumb), QColor(0x90, 0xa4, 0xae));
    }

    // Totals.
    qint64 total = 0;
    int pieces = 0;
    for (const Item &item : std::as_const(m_items)) {
        total += qint64(item.price) * item.quantity;
        pieces += item.quantity;
    }
    // Integer division drops fractions of a kopeck: 5% of the built-in receipt's 411670 is 20583,
    // not 20583.5. The same rounded amount is shown and subtracted, so the printed figures add up.
    const qint64 discount = m_discount ? total * 5 / 100 : 0;
    p.fillRect(m_totalsRect, QColor(0xe3, 0xf2, 0xfd));
    p.setPen(QColor(0x26, 0x32, 0x38));
    p.setFont(uiFont(m_rowHeight * 40 / 100));
    const QRect totalsText = m_totalsRect.adjusted(m_margin, m_margin / 2, -m_margin, -m_margin / 2);
    p.drawText(totalsText, Qt::AlignLeft | Qt::AlignTop,
        QStringLiteral("Позиций: %1 · Товаров: %2 шт.").arg(m_items.size()).arg(pieces));
    p.drawText(totalsText, Qt::AlignLeft | Qt::AlignBottom,
        QStringLiteral("Скидка%1: %2 ₽").arg(m_discount ? QStringLiteral(" 5%") : QString(), money(discount)));
    p.setFont(uiFont(m_rowHeight * 80 / 100, true));
    p.drawText(totalsText, Qt::AlignRight | Qt::AlignVCenter,
        QStringLiteral("ИТОГО: %1 ₽").arg(money(total - discount)));

    // Input field.
    p.setFont(uiFont(m_rowHeight * 38 / 100));
    p.setPen(QColor(0x54, 0x6e, 0x7a));
    p.drawText(
        QRect(m_inputRect.left(), m_inputRect.top() - m_rowHeight * 3 / 4, m_inputRect.width(), m_rowHeight * 3 / 4),
        Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Штрихкод или код товара"));
    p.fillRect(m_inputRect, Qt::white);
    p.setPen(QPen(QColor(0x15, 0x65, 0xc0), 2));
    // The pen is two pixels wide and centred on the outline, so moving the outline in by one keeps
    // the border within the field.
    p.drawRect(m_inputRect.adjusted(1, 1, -1, -1));
    p.setPen(QColor(0x26, 0x32, 0x38));
    p.setFont(uiFont(m_rowHeight * 60 / 100));
    const QRect inputText = m_inputRect.adjusted(m_margin, 0, -m_margin, 0);
    p.drawText(inputText, Qt::AlignLeft | Qt::AlignVCenter, m_input);
    // Measured with the painter's current font, so the font must be set before this line for the
    // caret to follow the text.
    const int caretX = inputText.left() + QFontMetrics(p.font()).horizontalAdvance(m_input) + 2;
    p.fillRect(QRect(caretX, m_inputRect.top() + m_inputRect.height() / 5, 2, m_inputRect.height() * 3 / 5),
        QColor(0x26, 0x32, 0x38));

    // Buttons.
    p.setFont(uiFont(m_rowHeight * 60 / 100, true));
    for (const Button &button : std::as_const(m_buttons)) {
        // An empty m_pressed matches no button, as none has an empty label.
        const bool pressed = button.label == m_pressed;
        QColor colour = QColor::fromRgb(button.colour);
        if (pressed)
            colour = colour.darker(150);
        QPainterPath path;
        path.addRoundedRect(QRectF(button.rect), m_margin, m_margin);
        p.fillPath(path, colour);
        if (pressed) {
            p.setPen(QPen(QColor(0xff, 0xd5, 0x4f), std::max(3, m_margin / 2)));
            p.drawPath(path);
        }
        p.setPen(Qt::white);
        p.drawText(button.rect, Qt::AlignCenter, button.label);
    }

    // Status line.
    const QRect status(0, h - m_statusHeight, w, m_statusHeight);
    p.fillRect(status, QColor(0x26, 0x32, 0x38));
    p.setPen(QColor(0xec, 0xef, 0xf1));
    p.setFont(uiFont(m_statusHeight * 45 / 100));
    p.drawText(status.adjusted(m_margin * 2, 0, -m_margin * 2, 0), Qt::AlignLeft | Qt::AlignVCenter, m_status);
    p.drawText(status.adjusted(m_margin * 2, 0, -m_margin * 2, 0), Qt::AlignRight | Qt::AlignVCenter,
        QStringLiteral("ККТ: на связи · ОФД: на связи"));

    // The operator's pointer, so that the remote side sees where its input lands.
    if (m_pointerShown) {
        // The arrow is drawn at its nominal size on a screen 800 pixels high and shrinks with it
        // down to 0.6, reached at 480.
        const qreal s = std::max(0.6, h / 800.0);
        QPolygonF arrow;
        // The first point is the tip at the origin, so the tip lies on the pointer position
        // itself.
        for (const QPointF &point : { QPointF(0, 0), QPointF(0, 17), QPointF(4, 13), QPointF(7, 20), QPointF(9.5, 19),
                 QPointF(6.5, 12), QPointF(12, 12) })
            arrow << QPointF(m_pointer) + point * s;
        // While a button is held, a ring is drawn around the tip, before the arrow so that the
        // arrow lies on top.
        if (m_pointerDown) {
            p.setPen(QPen(QColor(0xe5, 0x39, 0x35), 3 * s));
            p.setBrush(Qt::NoBrush);
            p.drawEllipse(QPointF(m_pointer), 10 * s, 10 * s);
        }
        p.setPen(QPen(Qt::black, 1.2 * s));
        p.setBrush(Qt::white);
        p.drawPolygon(arrow);
    }
}

// The largest first row that still leaves the list filled, or 0 when everything fits. With 24
// items and 14 full rows it is 10. Only full rows count, so the last item can be scrolled
// completely into view; the minimum of 1 covers a list lower than a row.
int PosScreen::maxScrollRow() const
{
    const int fullRows = std::max(1, m_listRect.height() / m_rowHeight);
    return std::max(0, int(m_items.size()) - fullRows);
}

// The inverse of the row placement in paint(). With three rows scrolled away, y 200 lies (200 -
// 120) / 36 = 2 rows down, which is item 5. Returns -1 outside the list and in the blank space
// below the last item.
int PosScreen::rowAt(QPoint pos) const
{
    if (!m_listRect.contains(pos))
        return -1;
    const int index = m_scrollRow + (pos.y() - m_listRect.top()) / m_rowHeight;
    return index < m_items.size() ? index : -1;
}

QStringList PosScreen::buttonLabels() const
{
    QStringList labels;
    for (const Button &button : m_buttons)
        labels << button.label;
    return labels;
}

// Returns a null rectangle for an unknown label.
QRect PosScreen::buttonRect(const QString &label) const
{
    for (const Button &button : m_buttons) {
        if (button.label == label)
            return button.rect;
    }
    return {};
}

// Out-of-range coordinates are clamped to the edge. The full value 65535 maps to the width itself,
// one past the last pixel, hence the limit of width - 1. The products are 64-bit, so they cannot
// overflow for large screens.
QPoint PosScreen::fromWire(int x, int y) const
{
    const qint64 cx = std::clamp(x, 0, WireScale);
    const qint64 cy = std::clamp(y, 0, WireScale);
    return QPoint(int(std::min<qint64>(cx * m_size.width() / WireScale, m_size.width() - 1)),
        int(std::min<qint64>(cy * m_size.height() / WireScale, m_size.height() - 1)));
}

// Pixels outside the screen are moved to the nearest edge first.
QPoint PosScreen::toWire(QPoint pixel) const
{
    // The pixel's centre, so that fromWire() gives the same pixel back.
    const qint64 x = std::clamp(pixel.x(), 0, m_size.width() - 1);
    const qint64 y = std::clamp(pixel.y(), 0, m_size.height() - 1);
    // At a width of 1280, pixel 640 becomes 1281 * 65535 / 2560 = 32793, and fromWire() turns that
    // into 640.49, cut to 640. Converting the pixel's left edge would give 32767, which comes back
    // as 639.
    return QPoint(
        int((2 * x + 1) * WireScale / (2 * m_size.width())), int((2 * y + 1) * WireScale / (2 * m_size.height())));
}

// Records the press and runs the button's effect. Only the discount and cancel buttons change more
// than the status text: the first toggles, the second clears the input. The caller marks the
// screen dirty.
void PosScreen::pressButton(const QString &label)
{
    m_pressed = label;
    m_status = QStringLiteral("Нажата кнопка «%1»").arg(label);
    if (label == QStringLiteral("Скидка"))
        m_discount = !m_discount;
    else if (label == QStringLiteral("Отмена"))
        m_input.clear();
}

// buttons is a bit mask of the buttons held, with bit 1 for the left one. Only remote input moves
// the drawn pointer; a local press acts on buttons and rows but leaves the pointer where it was.
void PosScreen::pointerEvent(int type, QPoint pos, int buttons, bool remote)
{
    if (remote) {
        m_pointer = pos;
        m_pointerShown = true;
        m_pointerDown = buttons != 0;
    }
    // Acts on the press, not the release, and only with the left button in the mask. A button
    // takes precedence over a receipt row.
    if (type == TypePress && (buttons & 1)) {
        bool onButton = false;
        for (const Button &button : std::as_const(m_buttons)) {
            if (button.rect.contains(pos)) {
                pressButton(button.label);
                onButton = true;
                break;
            }
        }
        const int row = rowAt(pos);
        if (!onButton && row >= 0) {
            m_selectedRow = row;
            m_status = QStringLiteral("Выбрана позиция %1: %2").arg(row + 1).arg(m_items.at(row).name);
        }
    } else if (type == TypeRelease && !(buttons & 1)) {
        // Ends the highlight once the left button is up, wherever the pointer is by then. A
        // release of another button while the left is still held does not get here.
        m_pressed.clear();
    }
    // Also set for plain moves, since the drawn pointer may have moved.
    m_dirty = true;
}

// Typing happens on key press alone; a release returns before the screen is marked dirty. Editing
// keys are tested before the text, so whatever text they carry is not inserted.
void PosScreen::keyEvent(int type, int key, const QString &text)
{
    if (type != TypeKeyPress)
        return;
    if (key == KeyBackspace) {
        // chop() does nothing on an empty string, so no check is needed.
        m_input.chop(1);
    } else if (key == KeyReturn || key == KeyEnter) {
        // With nothing typed, Enter keeps the previous status message.
        if (!m_input.isEmpty()) {
            m_status = QStringLiteral("Введено: «%1»").arg(m_input);
            m_input.clear();
        }
    } else if (key == KeyEscape) {
        m_input.clear();
    } else {
        for (const QChar c : text) {
            // Filters out control characters that some key combinations carry as text.
            if (c.isPrint() && m_input.size() < MaxInputLength)
                m_input.append(c);
        }
    }
    m_dirty = true;
}

void PosScreen::wheelEvent(QPoint pos, int angleY, bool remote)
{
    if (remote) {
        m_pointer = pos;
        m_pointerShown = true;
    }
    // Wheel away from the user (positive) moves towards the first items.
    m_wheelRemainder += angleY;
    // Small wheel steps add up until they make a row. A step of 50 scrolls one row and keeps 10,
    // and a further 30 completes the next. Division truncates towards zero, so the remainder keeps
    // its sign and both directions behave alike.
    const int rows = m_wheelRemainder / WheelUnitsPerRow;
    m_wheelRemainder -= rows * WheelUnitsPerRow;
    // At either end the position stays put, though whole rows are still used up from the
    // remainder.
    m_scrollRow = std::clamp(m_scrollRow - rows, 0, maxScrollRow());
    m_dirty = true;
}

// Returns whether the event type is known, not whether anything changed: a key release gives true
// as well. An unknown or missing type gives false and leaves the state untouched.
bool PosScreen::applyEvent(const QJsonObject &event, bool remote)
{
    const int type = event.value(QLatin1String("type")).toInt();
    // Missing or non-numeric fields read as 0, so an event without coordinates counts as the
    // top-left pixel. Key events ignore the position.
    const QPoint pos = fromWire(event.value(QLatin1String("x")).toInt(), event.value(QLatin1String("y")).toInt());
    switch (type) {
    case TypePress:
    case TypeRelease:
    case TypeMove:
        // A press without a buttons field arrives with an empty mask and therefore presses
        // nothing.
        pointerEvent(type, pos, event.value(QLatin1String("buttons")).toInt(), remote);
        return true;
    case TypeKeyPress:
    case TypeKeyRelease:
        keyEvent(type, event.value(QLatin1String("key")).toInt(), event.value(QLatin1String("text")).toString());
        return true;
    case TypeWheel:
        wheelEvent(pos, event.value(QLatin1String("angle_y")).toInt(), remote);
        return true;
    default:
        return false;
    }
}
