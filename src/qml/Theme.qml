pragma Singleton
import QtQuick

// The colours, sizes and enum-like values the documents share, named once. A colour that
// means the same thing in two places (a NULL value, the current cell's frame) is one name
// here, so that the grid, the card and the value window cannot drift apart.
QtObject {
    // White: fields, cells, toasts, and text on the dark overlays
    readonly property color surface: "white"

    // Text
    readonly property color text: "#212121"
    readonly property color textDim: "#9e9e9e"
    readonly property color textMuted: "#757575"
    readonly property color textTitle: "#263238"
    readonly property color textHint: "#546e7a"
    readonly property color textWarning: "#8d6e00"
    readonly property color textBroken: "#c62828"
    readonly property color textOnDark: "#bdbdbd"
    readonly property color selectionFill: "#90caf9"

    // Accents
    readonly property color accent: "#1e88e5"
    readonly property color accentRubberBand: "#331e88e5"
    readonly property color writeMode: "#f57c00"
    readonly property color keyMark: "#b8860b"
    readonly property color recording: "#e53935"
    readonly property color amber: "#ffb300"
    readonly property color chartPictures: "#66bb6a"

    // Lines and panes
    readonly property color line: "#dfe3e6"
    readonly property color lineStrong: "#cfd8dc"
    readonly property color lineLight: "#e3e7ea"
    readonly property color lineField: "#d5dadd"
    readonly property color handleHovered: "#90a4ae"
    readonly property color paneFill: "#f7f8f9"
    readonly property color readOnlyFill: "#f5f6f7"
    readonly property color headerFill: "#eceff1"
    readonly property color headerHovered: "#e1e6e9"
    readonly property color rowHeaderFill: "#f3f5f6"
    readonly property color rowHeaderCurrent: "#dbe9f7"
    readonly property color rowNumber: "#78909c"
    readonly property color noteFill: "#fff3cd"

    // Grid cells
    readonly property color cell: surface
    readonly property color cellOdd: "#fafbfc"
    readonly property color cellLine: headerFill
    readonly property color cellSelected: "#cfe3f8"
    readonly property color cellCurrentRow: "#eef5fd"
    readonly property color cellEdited: "#ffe9a8"
    readonly property color cellFailed: errorFill
    readonly property color cellFailedEdited: "#f8c9c5"
    readonly property color consoleCellOdd: "#fafafa"
    readonly property color consoleCellLine: "#eeeeee"
    readonly property color stripeEdited: "#f9a825"
    readonly property color stripeFailed: "#d32f2f"

    // Banners
    readonly property color errorFill: "#fdecea"
    readonly property color errorBorder: "#f5c2c0"
    readonly property color errorText: "#b71c1c"
    readonly property color infoFill: "#e8f4fd"
    readonly property color infoBorder: "#b6dcf6"
    readonly property color infoText: "#0d47a1"
    readonly property color editsFill: "#fff8e1"
    readonly property color editsBorder: "#ffe08a"

    // The screen tab
    readonly property color screenBackground: "#202020"
    readonly property color overlayFill: "#d8202020"
    readonly property color overlayBorder: "#40ffffff"
    readonly property color toastShadow: "#cc000000"
    readonly property color toastErrorFill: "#ffcdd2"

    // Sizes
    readonly property int rowHeight: 28
    readonly property int consoleRowHeight: 24
    readonly property int columnHeaderHeight: 30

    // Tool-tip delays, in milliseconds
    readonly property int toolTipDelay: 600
    readonly property int toolTipDelayScreen: 500
    readonly property int toolTipDelayWarning: 400
    readonly property int toolTipDelayHeader: 800

    // Row states of the table model (its rowState)
    readonly property int rowClean: 0
    readonly property int rowEdited: 1
    readonly property int rowFailed: 2

    // Sort directions of remoteDb.setSort
    readonly property int sortNone: 0
    readonly property int sortAscending: 1
    readonly property int sortDescending: 2
}
