pragma Singleton
import QtQml

// How much of a cell's text the documents lay out. A terminal may send a cell of megabytes
// without a single break opportunity, and laying out such a line stops the window for
// seconds to minutes. The grid, the in-cell editor and the record card show a prefix; the
// value window shows the value in pieces. The model keeps the whole value, and copying a
// cell copies all of it.
QtObject {
    // Far more than a cell or the card's box can show, far less than costs a frame.
    readonly property int shownLength: 4000
    // One piece of the value window: laid out in a few milliseconds even with wrapping.
    readonly property int pieceLength: 20000

    /// The template with %1, %2… replaced by values in one pass: chained arg() calls would
    /// also replace a "%2" inside the first value, and names and values come from peers.
    function fill(template, values) {
        return template.replace(/%(\d+)/g, (match, number) => number >= 1 && number <= values.length
                                ? String(values[number - 1]) : match)
    }

    function isLong(text) {
        return text.length > shownLength
    }

    /// The first shownLength characters and an ellipsis when the text is longer; the text itself otherwise.
    function shown(text) {
        return isLong(text) ? cut(text, 0, shownLength) + "…" : text
    }

    function pieceCount(text) {
        return Math.max(1, Math.ceil(text.length / pieceLength))
    }

    /// The index-th piece, its ends moved off the middle of a surrogate pair.
    function piece(text, index) {
        return cut(text, index * pieceLength, (index + 1) * pieceLength)
    }

    function cut(text, from, to) {
        const start = from > 0 && isLowSurrogate(text, from) ? from - 1 : from
        const end = to < text.length && isLowSurrogate(text, to) ? to - 1 : to
        return text.substring(start, end)
    }

    function isLowSurrogate(text, at) {
        const code = text.charCodeAt(at)
        return code >= 0xdc00 && code <= 0xdfff
    }
}
