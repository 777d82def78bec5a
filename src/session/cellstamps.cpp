#include "cellstamps.h"

void CellStamps::setUp(const QSize &size, int cellSize)
{
    m_size = size;
    m_cellSize = cellSize;
    m_columns = (size.width() + cellSize - 1) / cellSize;
    const int rows = (size.height() + cellSize - 1) / cellSize;
    m_stamps = QList<qint64>(qsizetype(m_columns) * rows, -1);
}

void CellStamps::restart()
{
    // A new session under the same code may number its frames from the start: the
    // pixels stay, but every cell takes the next frame whatever its number.
    m_stamps.fill(-1);
}
